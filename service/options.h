// Command-line options and the config file of zorvi-service.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net_policy.h"

namespace zorvi::service {

struct ListenAddress {
  std::string host;  // an IP literal, without brackets
  std::uint16_t port = 0;
  bool operator==(const ListenAddress&) const = default;
};

// Generous for a small team; each one can be turned off with 0. Clients on
// this machine are not limited.
struct Limits {
  double requests_per_second = 100;  // per client address, every HTTP request
  double request_burst = 400;
  double publishes_per_second = 20;  // per publish key
  double publish_burst = 100;
  std::size_t websockets_per_address = 200;
};

struct Options {
  std::vector<ListenAddress> listen = {{"127.0.0.1", 8470}};  // port 0 picks a free port
  std::filesystem::path db;  // a SQLite file, or a postgresql:// URL
  std::string nats_url;      // empty: a service on its own
  std::size_t group_commit = 256;
  // "https://notify.example.org[:port]": the base of every handed-out link.
  std::string public_url;
  // The host name in publish URLs; empty until settled from the public URL.
  std::string publish_host;
  std::vector<Cidr> trusted_proxies;
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  std::filesystem::path admin_token_file;
  std::int64_t retention_per_channel = 10000;
  Limits limits;
  bool allow_private_previews = false;
  bool show_help = false;
};

extern const char* const kUsage;

using Environment = std::function<std::optional<std::string>(const char*)>;
// Reads a whole file; nothing when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// `--config FILE` names a config file: one `name = value` per line, names as
// the long options without their dashes, `#` starts a comment. Options given
// on the command line win over the file's (repeated ones replace the file's
// list). Every error names the option, or the file and line.
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args,
                                                  const Environment& environment,
                                                  const FileReader& read_file);

// "https://Host:443/" → "https://host"; http or https, no path, query or user.
std::expected<std::string, std::string> normalize_public_url(std::string_view text);

// The host of a normalized public URL, without brackets or port.
std::string public_url_host(const std::string& public_url);

}  // namespace zorvi::service
