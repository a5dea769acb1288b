// Command-line options of zorvi-service.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::service {

struct Options {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8470;  // 0 picks a free port
  std::filesystem::path db;
  std::string publish_host = "localhost";
  std::int64_t retention_per_channel = 10000;
  bool allow_private_previews = false;
  bool show_help = false;
};

inline constexpr const char* kUsage =
    "Usage: zorvi-service [options]\n"
    "  --listen HOST:PORT             address to serve on (default 127.0.0.1:8470; port 0 picks "
    "one)\n"
    "  --db PATH                      database file (default "
    "$XDG_DATA_HOME/zorvi-service/service.db)\n"
    "  --publish-host HOST            host name used in publish URLs (default localhost)\n"
    "  --retention-per-channel N      notifications kept per channel (default 10000)\n"
    "  --allow-private-previews       let link previews reach private and loopback addresses\n"
    "  --help                         show this text\n";

// `environment` looks up a variable (nothing when unset).
std::expected<Options, std::string> parse_options(
    const std::vector<std::string_view>& args,
    const std::function<std::optional<std::string>(const char*)>& environment);

}  // namespace zorvi::service
