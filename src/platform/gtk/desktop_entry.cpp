/*
 * Builds the text of an autostart entry from a name and an argument list, passing each argument
 * through two layers of escaping, first the Exec quoting and then the key-file string escapes.
 */
#include "platform/gtk/desktop_entry.h"

namespace zorvi::gtk {
namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string quote_argument(std::string_view arg) {
  std::string out;
  const bool quoted = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quoted) out += '"';
  for (char c : arg) {
    // A single "%" would start a field code, quoted or not.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quoted) out += '"';
  return out;
}

// The string escapes of the key-file format, applied to the whole value.
std::string escape_string(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string exec_value(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& arg : argv) {
    if (!line.empty()) line += ' ';
    line += quote_argument(arg);
  }
  // Escaping comes last because a reader undoes it first: the argument a$b is quoted to "a\$b" and
  // stored as "a\\$b". It also covers the backslashes that quoting added.
  return escape_string(line);
}

std::string autostart_entry(std::string_view name, const std::vector<std::string>& argv) {
  std::string entry = "[Desktop Entry]\nType=Application\n";
  entry += "Name=" + escape_string(name) + "\n";
  entry += "Exec=" + exec_value(argv) + "\n";
  entry += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return entry;
}

}  // namespace zorvi::gtk
