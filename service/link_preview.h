// Fetching a web page on a client's behalf to describe a link: its title,
// site name and description.
//
// The service fetches addresses that arrive from outside, so it refuses to
// reach private, loopback and link-local hosts. The check is made on the
// address every connection actually uses, which also covers redirects and
// names that resolve differently from one look-up to the next.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::service {

struct LinkPreviewOptions {
  bool allow_private_addresses = false;
  std::chrono::milliseconds timeout{5000};  // for the whole chain of redirects
  int max_redirects = 5;
  std::size_t max_bytes = 1 << 20;
  // Set during shutdown to end fetches early.
  const std::atomic<bool>* cancelled = nullptr;
};

// The answer for the client: `body` has `status` "ok" with `finalUrl`,
// `title`, `siteName`, `description`, or `status` "error" with `error`.
struct LinkPreview {
  int http_status = 200;
  nlohmann::json body;
};

LinkPreview link_preview_error(int http_status, std::string_view message);

// Refuses what is not worth a network attempt: not http(s), no host, too long.
std::optional<std::string> check_preview_url(std::string_view url);

// Blocking; call off the event loop.
LinkPreview fetch_link_preview(const std::string& url, const LinkPreviewOptions& options);

struct PageMeta {
  std::string title;
  std::string site_name;
  std::string description;
};

// Reads <title>, OpenGraph and description meta tags from an HTML page with
// libxml2's HTML parser; entities decoded, white space collapsed, always
// valid UTF-8. Pages that are not UTF-8 are read as Latin-1.
PageMeta extract_page_meta(std::string_view html);

// False for loopback, private, link-local, shared, multicast, reserved and
// unspecified addresses, IPv4 and IPv6 (including IPv4-mapped forms).
bool is_public_address(const sockaddr* address);
// The same for an address literal; false when it is not one.
bool is_public_address(std::string_view ip_literal);

}  // namespace zorvi::service
