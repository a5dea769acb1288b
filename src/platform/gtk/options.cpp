#include "platform/gtk/options.h"

#include <glib.h>
#include <sys/un.h>

#include <cstdint>
#include <cstdio>

namespace zorvi::gtk {
namespace {

constexpr std::string_view kAutomation = "--automation";
constexpr std::string_view kDataDir = "--data-dir";

// FNV-1a: a stable short tag for a folder path, not a security measure.
std::string folder_tag(const std::filesystem::path& folder) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : folder.native()) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The desktop's download folder; without one set, "Downloads" in the home
// folder, as file managers and browsers make it.
std::filesystem::path user_downloads_dir() {
  if (const char* set = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return set;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

bool fits_socket_path(const std::filesystem::path& path) {
  return path.native().size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

platform::Result<Options> parse_options(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == kAutomation) {
      options.automation = true;
      continue;
    }
    std::string value;
    if (arg == kDataDir) {
      if (i + 1 == args.size()) return std::unexpected("--data-dir needs a folder");
      value = args[++i];
    } else if (arg.starts_with(kDataDir) && arg.size() > kDataDir.size() &&
               arg[kDataDir.size()] == '=') {
      value = arg.substr(kDataDir.size() + 1);
    } else {
      continue;
    }
    if (value.empty()) return std::unexpected("--data-dir needs a folder");
    // Absolute, so a restart or a login start from another folder finds the same data.
    std::error_code error;
    auto absolute = std::filesystem::absolute(value, error);
    if (error) return std::unexpected("--data-dir " + value + ": " + error.message());
    options.data_dir = absolute.lexically_normal();
  }
  return options;
}

Paths resolve_paths(const Options& options, std::string_view app_id) {
  Paths paths;
  const std::string id(app_id);
  std::filesystem::path runtime_dir;
  if (options.data_dir) {
    const auto& dir = *options.data_dir;
    paths.roaming = dir / "config";
    paths.local = dir / "data";
    paths.webview_cache = dir / "cache" / id / "webview";
    paths.downloads = dir / "downloads";
    runtime_dir = dir;
    paths.application_id = id + ".d" + folder_tag(dir);
    paths.relaunch_args = {std::string(kDataDir), dir.string()};
  } else {
    paths.roaming = g_get_user_config_dir();
    paths.local = g_get_user_data_dir();
    paths.webview_cache = std::filesystem::path(g_get_user_cache_dir()) / id / "webview";
    paths.downloads = user_downloads_dir();
    runtime_dir = g_get_user_runtime_dir();
    paths.application_id = id;
  }
  paths.webview_data = paths.local / id / "webview";
  paths.autostart_dir = paths.roaming / "autostart";
  paths.instance_lock = runtime_dir / (id + ".lock");
  paths.instance_socket = runtime_dir / (id + ".sock");
  if (!fits_socket_path(paths.instance_socket)) {
    // A deep data folder cannot hold a Unix socket name; the per-folder id
    // keeps the one in the runtime folder apart from every other instance.
    paths.instance_socket =
        std::filesystem::path(g_get_user_runtime_dir()) / (paths.application_id + ".sock");
  }
  return paths;
}

}  // namespace zorvi::gtk
