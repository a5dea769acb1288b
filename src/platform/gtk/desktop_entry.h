// Desktop Entry files, as the launch-at-login service writes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvi::gtk {

// The value of an Exec key that runs `argv` exactly: each argument quoted
// where the Desktop Entry rules ask for it, "%" doubled, then escaped as a
// key-file string.
std::string exec_value(const std::vector<std::string>& argv);

// An autostart entry named `name` that runs `argv` at login.
std::string autostart_entry(std::string_view name, const std::vector<std::string>& argv);

}  // namespace zorvi::gtk
