#include "link_preview.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "utf8.h"

namespace zorvi::service {
namespace {

constexpr std::size_t kMaxUrlLength = 4096;
constexpr std::size_t kTitleLimit = 300;
constexpr std::size_t kSiteNameLimit = 120;
constexpr std::size_t kDescriptionLimit = 600;

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// ---- addresses -----------------------------------------------------------

bool in_v4_range(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (address & mask) == (network & mask);
}

bool is_public_v4(std::uint32_t a) {
  struct Range {
    std::uint32_t network;
    int prefix;
  };
  static constexpr Range kBlocked[] = {
      {0x00000000, 8},   // "this" network
      {0x0a000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier NAT)
      {0x7f000000, 8},   // loopback
      {0xa9fe0000, 16},  // link-local
      {0xac100000, 12},  // private
      {0xc0000000, 24},  // protocol assignments
      {0xc0000200, 24},  // documentation
      {0xc0a80000, 16},  // private
      {0xc6120000, 15},  // benchmarking
      {0xc6336400, 24},  // documentation
      {0xcb007100, 24},  // documentation
      {0xe0000000, 4},   // multicast
      {0xf0000000, 4},   // reserved and broadcast
  };
  return std::none_of(std::begin(kBlocked), std::end(kBlocked),
                      [&](const Range& r) { return in_v4_range(a, r.network, r.prefix); });
}

std::uint32_t v4_from_bytes(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}

bool is_public_v6(const std::uint8_t* b) {
  static constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr std::uint8_t kNat64Prefix[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr std::uint8_t kZero[12] = {};
  // Forms that carry an IPv4 address are judged by that address.
  if (std::memcmp(b, kMappedPrefix, 12) == 0 || std::memcmp(b, kNat64Prefix, 12) == 0) {
    return is_public_v4(v4_from_bytes(b + 12));
  }
  if (std::memcmp(b, kZero, 12) == 0) return false;         // ::, ::1 and the old compatible form
  if (b[0] == 0xff) return false;                           // multicast
  if ((b[0] & 0xfe) == 0xfc) return false;                  // unique local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // site-local
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
  return true;
}

// ---- text ----------------------------------------------------------------

// Pages that are not UTF-8 are nearly always Latin-1 or its Windows
// superset; reading the bytes as Latin-1 keeps their text legible.
std::string as_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  for (char c : text) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string decode_entities(std::string_view text) {
  static const std::unordered_map<std::string_view, std::uint32_t> kNamed = {
      {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},
      {"apos", '\''},    {"nbsp", 0xa0},    {"copy", 0xa9},    {"reg", 0xae},
      {"trade", 0x2122}, {"mdash", 0x2014}, {"ndash", 0x2013}, {"hellip", 0x2026},
      {"laquo", 0xab},   {"raquo", 0xbb},   {"lsquo", 0x2018}, {"rsquo", 0x2019},
      {"ldquo", 0x201c}, {"rdquo", 0x201d}, {"middot", 0xb7},  {"bull", 0x2022},
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t semicolon = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semicolon == std::string_view::npos || semicolon - i > 10) {
      out.push_back(text[i++]);
      continue;
    }
    const std::string_view name = text.substr(i + 1, semicolon - i - 1);
    std::optional<std::uint32_t> code;
    if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string digits(name.substr(hex ? 2 : 1));
      char* end = nullptr;
      const unsigned long value = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (!digits.empty() && end && *end == '\0') code = static_cast<std::uint32_t>(value);
    } else if (auto found = kNamed.find(name); found != kNamed.end()) {
      code = found->second;
    }
    if (!code) {
      out.push_back(text[i++]);
      continue;
    }
    append_utf8(out, *code);
    i = semicolon + 1;
  }
  return out;
}

// Collapses white space (including no-break spaces) and cuts to `limit`
// code points on a character boundary.
std::string tidy(std::string_view raw, std::size_t limit) {
  const std::string text = decode_entities(as_utf8(raw));
  std::string out;
  bool pending_space = false;
  std::size_t code_points = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_space(text[i]) || (text.compare(i, 2, "\xc2\xa0") == 0)) {
      pending_space = !out.empty();
      i += text[i] == '\xc2' ? 2 : 1;
      continue;
    }
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xc0) == 0x80) {
      ++length;
    }
    if (code_points + (pending_space ? 1 : 0) + 1 > limit) break;
    if (pending_space) {
      out.push_back(' ');
      ++code_points;
      pending_space = false;
    }
    out.append(text, i, length);
    ++code_points;
    i += length;
  }
  return out;
}

struct Tag {
  std::string name;  // lower case; empty for what is not a tag
  std::unordered_map<std::string, std::string> attributes;  // names lower case
  std::size_t end = 0;                                      // just past the closing '>'
};

// Reads the tag that starts at `open` (the '<'); quoted attribute values
// may contain '>'.
Tag read_tag(std::string_view html, std::size_t open) {
  Tag tag;
  std::size_t i = open + 1;
  while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-')) {
    tag.name.push_back(ascii_lower(html[i++]));
  }
  while (i < html.size() && html[i] != '>') {
    if (is_space(html[i]) || html[i] == '/') {
      ++i;
      continue;
    }
    std::string name;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' &&
           html[i] != '/') {
      name.push_back(ascii_lower(html[i++]));
    }
    while (i < html.size() && is_space(html[i])) ++i;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const char quote = html[i++];
        const std::size_t close = html.find(quote, i);
        const std::size_t stop = close == std::string_view::npos ? html.size() : close;
        value = std::string(html.substr(i, stop - i));
        i = stop == html.size() ? stop : stop + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') value.push_back(html[i++]);
      }
    }
    if (!name.empty()) tag.attributes.try_emplace(std::move(name), std::move(value));
  }
  tag.end = i < html.size() ? i + 1 : html.size();
  return tag;
}

// ---- fetching ------------------------------------------------------------

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

struct Transfer {
  const LinkPreviewOptions* options = nullptr;
  std::string body;
  bool capped = false;
  bool refused_address = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t room = transfer.options->max_bytes - transfer.body.size();
  const std::size_t bytes = size * count;
  transfer.body.append(data, std::min(room, bytes));
  if (bytes > room) {
    // Enough of the page: its head, where the title lives, is long past.
    transfer.capped = true;
    return 0;
  }
  return bytes;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.options->allow_private_addresses && !is_public_address(&address->addr)) {
    transfer.refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<Transfer*>(user)->options->cancelled;
  return cancelled && cancelled->load() ? 1 : 0;
}

std::string host_of(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, CurlFree> owned(host);
  return host;
}

bool is_html(const char* content_type) {
  if (!content_type) return true;  // servers that do not say are usually serving a page
  const std::string type = ascii_lower(content_type);
  return type.starts_with("text/html") || type.starts_with("application/xhtml+xml");
}

}  // namespace

bool is_public_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return is_public_v4(ntohl(v4->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return is_public_v6(v6->sin6_addr.s6_addr);
  }
  return false;
}

bool is_public_address(std::string_view ip_literal) {
  const std::string text(ip_literal);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return is_public_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return is_public_v6(v6.s6_addr);
  return false;
}

PageMeta extract_page_meta(std::string_view html) {
  const std::string lower = ascii_lower(html);
  std::string title_tag;
  bool have_title_tag = false;
  std::unordered_map<std::string, std::string> meta;  // first value per property or name

  for (std::size_t i = lower.find('<'); i != std::string::npos; i = lower.find('<', i)) {
    if (lower.compare(i, 4, "<!--") == 0) {
      const std::size_t close = lower.find("-->", i + 4);
      if (close == std::string::npos) break;
      i = close + 3;
      continue;
    }
    Tag tag = read_tag(html, i);
    i = std::max(tag.end, i + 1);
    if (tag.name == "script" || tag.name == "style" || tag.name == "template" ||
        (tag.name == "title" && !have_title_tag)) {
      // Their content is not markup; skip it whole so a "<title>" written
      // inside a script is not taken for the page's.
      const std::size_t close = lower.find("</" + tag.name, i);
      const std::size_t stop = close == std::string::npos ? lower.size() : close;
      if (tag.name == "title") {
        title_tag = std::string(html.substr(i, stop - i));
        have_title_tag = true;
      }
      i = stop;
    } else if (tag.name == "meta") {
      auto key = tag.attributes.find("property");
      if (key == tag.attributes.end() || key->second.empty()) key = tag.attributes.find("name");
      const auto content = tag.attributes.find("content");
      if (key != tag.attributes.end() && content != tag.attributes.end()) {
        meta.try_emplace(ascii_lower(key->second), content->second);
      }
    }
  }

  auto first = [&](std::initializer_list<const char*> keys, std::size_t limit) {
    for (const char* key : keys) {
      if (auto found = meta.find(key); found != meta.end()) {
        std::string text = tidy(found->second, limit);
        if (!text.empty()) return text;
      }
    }
    return std::string();
  };
  PageMeta page;
  page.title = first({"og:title", "twitter:title"}, kTitleLimit);
  if (page.title.empty()) page.title = tidy(title_tag, kTitleLimit);
  page.site_name = first({"og:site_name", "application-name"}, kSiteNameLimit);
  page.description =
      first({"og:description", "description", "twitter:description"}, kDescriptionLimit);
  return page;
}

LinkPreview link_preview_error(int http_status, std::string_view message) {
  return LinkPreview{http_status, {{"status", "error"}, {"error", message}}};
}

std::optional<std::string> check_preview_url(std::string_view url) {
  if (url.empty()) return "url is required";
  if (url.size() > kMaxUrlLength) return "url is too long";
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
  if (!parsed) return "out of memory";
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return "url is not a valid address";
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return "url is not a valid address";
  }
  const std::unique_ptr<char, CurlFree> owned(scheme);
  const std::string lowered = ascii_lower(scheme);
  if (lowered != "http" && lowered != "https") return "Only http and https links can be previewed";
  if (host_of(text).empty()) return "url has no host";
  return std::nullopt;
}

LinkPreview fetch_link_preview(const std::string& url, const LinkPreviewOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    if (auto problem = check_preview_url(current)) return link_preview_error(400, *problem);
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return link_preview_error(504, "The page took too long to answer");

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return link_preview_error(500, "out of memory");
    Transfer transfer;
    transfer.options = &options;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one checked hop at a time.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy from the environment would connect on our behalf, out of
    // reach of the address check.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "zorvi-service link preview");
    curl_slist* headers =
        curl_slist_append(nullptr, "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.5");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    const CURLcode result = curl_easy_perform(h);
    curl_slist_free_all(headers);

    if (transfer.refused_address) {
      return link_preview_error(403, "Links to private or local addresses are not previewed");
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
      return link_preview_error(504, "The page took too long to answer");
    }
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.capped)) {
      return link_preview_error(502, curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      const char* location = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (!location) return link_preview_error(502, "Redirect without a location");
      if (redirects == options.max_redirects) return link_preview_error(502, "Too many redirects");
      current = location;
      continue;
    }
    if (status < 200 || status >= 300) {
      return link_preview_error(502,
                                "The page answered with HTTP status " + std::to_string(status));
    }
    const char* content_type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type);
    if (!is_html(content_type)) return link_preview_error(502, "The link is not a web page");

    PageMeta page = extract_page_meta(transfer.body);
    if (page.site_name.empty()) page.site_name = as_utf8(host_of(current));
    return LinkPreview{200,
                       {{"status", "ok"},
                        {"finalUrl", as_utf8(current)},
                        {"title", page.title},
                        {"siteName", page.site_name},
                        {"description", page.description}}};
  }
}

}  // namespace zorvi::service
