// The desktop program's own command-line switches and the folders they imply.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zorvi::gtk {

struct Options {
  // WebKit automation for WebKitWebDriver; changes nothing else.
  bool automation = false;
  // Everything the program stores goes under this folder instead of the
  // user's profile, the single-instance lock included.
  std::optional<std::filesystem::path> data_dir;
};

// Reads "--automation" and "--data-dir DIR" / "--data-dir=DIR" from the
// arguments after the program path; every other argument is the host's.
platform::Result<Options> parse_options(const std::vector<std::string>& args);

struct Paths {
  std::filesystem::path roaming;       // the roaming data base folder
  std::filesystem::path local;         // the local data base folder
  std::filesystem::path webview_data;  // the web view's profile (local storage …)
  std::filesystem::path webview_cache;
  std::filesystem::path autostart_dir;  // launch-at-login entries
  std::filesystem::path downloads;      // where files the pages save go
  std::filesystem::path instance_lock;  // held by the running instance
  std::filesystem::path instance_socket;
  // The unique name on the session bus: the app id, or one of its own per
  // data folder so test runs meet neither the user's instance nor each other.
  std::string application_id;
  // Arguments that keep a relaunched program (restart, login) on the same data.
  std::vector<std::string> relaunch_args;
};

Paths resolve_paths(const Options& options, std::string_view app_id);

}  // namespace zorvi::gtk
