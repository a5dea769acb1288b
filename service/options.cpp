#include "options.h"

#include <arpa/inet.h>

#include <charconv>

namespace zorvi::service {
namespace {

template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::expected<void, std::string> parse_listen(std::string_view text, Options& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("--listen needs HOST:PORT");
  std::string host(text.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") host = "127.0.0.1";
  if (!is_ip_literal(host))
    return std::unexpected("--listen host must be an IP address or localhost");
  const auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::unexpected("--listen port must be a number from 0 to 65535");
  options.listen_host = host;
  options.listen_port = *port;
  return {};
}

}  // namespace

std::expected<Options, std::string> parse_options(
    const std::vector<std::string_view>& args,
    const std::function<std::optional<std::string>(const char*)>& environment) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (i + 1 >= args.size()) return std::unexpected(std::string(arg) + " needs a value");
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.show_help = true;
    } else if (arg == "--allow-private-previews") {
      options.allow_private_previews = true;
    } else if (arg == "--listen") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (auto r = parse_listen(*text, options); !r) return std::unexpected(r.error());
    } else if (arg == "--db") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return std::unexpected("--db needs a path");
      options.db = std::filesystem::path(*text);
    } else if (arg == "--publish-host") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return std::unexpected("--publish-host needs a host name");
      options.publish_host = std::string(*text);
    } else if (arg == "--retention-per-channel") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      const auto count = parse_number<std::int64_t>(*text);
      if (!count || *count < 1) {
        return std::unexpected("--retention-per-channel must be a positive number");
      }
      options.retention_per_channel = *count;
    } else {
      return std::unexpected("unknown option " + std::string(arg));
    }
  }
  if (options.db.empty()) {
    std::filesystem::path base;
    if (auto data_home = environment("XDG_DATA_HOME"); data_home && !data_home->empty()) {
      base = *data_home;
    } else if (auto home = environment("HOME"); home && !home->empty()) {
      base = std::filesystem::path(*home) / ".local" / "share";
    } else {
      return std::unexpected("cannot find a data folder: set --db, XDG_DATA_HOME or HOME");
    }
    options.db = base / "zorvi-service" / "service.db";
  }
  return options;
}

}  // namespace zorvi::service
