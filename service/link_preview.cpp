/*
 * Fetches a page with libcurl, reads its title, site name and description with libxml2, and
 * answers with a JSON body and an HTTP status. fetch_link_preview drives it: each hop of a
 * redirect chain is checked as a URL, given what is left of one common deadline, and run on a
 * handle of its own. The libcurl callbacks and the fetch loop share a Transfer per hop, which
 * holds the body and tells why a callback stopped the transfer. The body of the final hop goes to
 * extract_page_meta, and failures on the way become link_preview_error answers.
 */
#include "link_preview.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "utf8.h"

namespace zorvi::service {
namespace {

// The URL limit counts bytes; the three text limits below count code points, as tidy does.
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

// Takes the address in host byte order, so callers holding a sockaddr or in_addr convert with
// ntohl first.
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

// Reads four bytes in network order whatever the machine's own order: 10, 0, 0, 1 gives
// 0x0a000001.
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
  // The mask drops the lowest bit, so both fc and fd as first byte match.
  if ((b[0] & 0xfe) == 0xfc) return false;                  // unique local
  // Only the top two bits of the second byte count: fe80 to febf match here, fec0 to feff on the
  // next line.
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

// Collapses white space (including no-break spaces) and cuts to `limit`
// code points on a character boundary.
std::string tidy(std::string_view text, std::size_t limit) {
  std::string out;
  // A run of white space is only remembered here and written as one space once another character
  // follows, so the result neither starts nor ends with a space.
  bool pending_space = false;
  std::size_t code_points = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_space(text[i]) || (text.compare(i, 2, "\xc2\xa0") == 0)) {
      pending_space = !out.empty();
      // The no-break space takes two bytes in UTF-8; the characters is_space accepts take one.
      i += text[i] == '\xc2' ? 2 : 1;
      continue;
    }
    // Takes the lead byte plus the continuation bytes (10xxxxxx) after it, so a character is
    // copied whole or not at all.
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xc0) == 0x80) {
      ++length;
    }
    // The waiting space counts together with the character after it. With limit 5, "ab  cd e"
    // becomes "ab cd": the next step would need two more code points, and stopping before the
    // space leaves none at the end.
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

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

// xmlNodeGetContent returns an allocated copy of the text of the node and its descendants, which
// the caller must release with xmlFree.
std::string node_text(xmlNode* node) {
  const std::unique_ptr<xmlChar, XmlFree> text(xmlNodeGetContent(node));
  return text ? reinterpret_cast<const char*>(text.get()) : "";
}

// Nothing means the attribute is absent; one that is present but empty gives an empty string.
std::optional<std::string> attribute(xmlNode* node, const char* name) {
  const std::unique_ptr<xmlChar, XmlFree> value(
      xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)));
  if (!value) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value.get()));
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

// State of one hop, passed to the callbacks as their user pointer. The two flags let
// fetch_link_preview tell a stop made here from a network failure, which the CURLcode alone does
// not show.
struct Transfer {
  const LinkPreviewOptions* options = nullptr;
  std::string body;
  bool capped = false;
  bool refused_address = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // The body never grows past max_bytes, so this unsigned subtraction cannot wrap.
  const std::size_t room = transfer.options->max_bytes - transfer.body.size();
  const std::size_t bytes = size * count;
  transfer.body.append(data, std::min(room, bytes));
  // Returning fewer bytes than were offered makes libcurl end with CURLE_WRITE_ERROR. With 8576
  // bytes of room and 16384 offered, 8576 are kept and the transfer stops; a chunk that fills the
  // room exactly does not set capped.
  if (bytes > room) {
    // Enough of the page: its head, where the title lives, is long past.
    transfer.capped = true;
    return 0;
  }
  return bytes;
}

// libcurl calls this with the resolved address just before it connects, so the check applies to
// the address in use and not to the host name. One refusal marks the whole hop, even if libcurl
// goes on to try another address of the host.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.options->allow_private_addresses && !is_public_address(&address->addr)) {
    transfer.refused_address = true;
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype, address->protocol);
}

// A nonzero return aborts the transfer, which fetch_link_preview then reports as a 502. Without a
// cancelled flag the transfer runs on.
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
  // The returned string copies the text before owned frees it.
  return host;
}

// Compares only the start, so "Text/HTML; charset=utf-8" counts as HTML.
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
  // Address families other than IPv4 and IPv6 are refused.
  return false;
}

bool is_public_address(std::string_view ip_literal) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(ip_literal);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return is_public_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return is_public_v6(v6.s6_addr);
  return false;
}

PageMeta extract_page_meta(std::string_view html) {
  static std::once_flag initialised;
  // The parser's global state is set up once, even when several threads parse their first page
  // together.
  std::call_once(initialised, xmlInitParser);
  // Read as UTF-8 whatever the page declares: as_utf8 has already settled
  // the bytes, and a second conversion would garble them.
  const std::string page_text = as_utf8(html);
  const std::unique_ptr<xmlDoc, XmlDocFree> doc(
      htmlReadMemory(page_text.data(), static_cast<int>(page_text.size()), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                         HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC));
  std::string title_tag;
  bool have_title_tag = false;
  std::unordered_map<std::string, std::string> meta;  // first value per property or name

  // Document order, without recursion: pages choose their own depth.
  xmlNode* node = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  // Walks the tree by its links: down to the first child, else on to the next sibling, else up
  // until an ancestor has one. Climbing past the top makes node null and ends the walk, as does a
  // document that did not parse.
  while (node != nullptr) {
    bool descend = true;
    if (node->type == XML_ELEMENT_NODE) {
      const std::string name = ascii_lower(reinterpret_cast<const char*>(node->name));
      // Script text is not markup to the parser already; a template's is
      // markup, but not the page's own.
      if (name == "template") descend = false;
      // The first title element wins, even an empty one; later ones are ignored.
      if (name == "title" && !have_title_tag) {
        title_tag = node_text(node);
        have_title_tag = true;
      } else if (name == "meta") {
        auto key = attribute(node, "property");
        // OpenGraph tags carry their key in property, the others in name; an empty property falls
        // back to name too.
        if (!key || key->empty()) key = attribute(node, "name");
        const auto content = attribute(node, "content");
        // Keys are stored in lower case to match the look-ups below, and try_emplace keeps the
        // first value when a key repeats.
        if (key && content) meta.try_emplace(ascii_lower(*key), *content);
      }
    }
    if (descend && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node->next == nullptr) node = node->parent;
    if (node != nullptr) node = node->next;
  }

  // Gives the first key whose value still has text after tidy. If og:title holds only spaces,
  // twitter:title is tried next, and after that the title element.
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

// Returns the problem as a message for the client, or nothing when the URL may be fetched. Without
// flags curl_url_set wants a scheme, so "example.com/page" is not a valid address here.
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
  // One deadline covers all hops: with a timeout of 5000 ms, a first hop that takes 3200 ms leaves
  // 1800 ms for the rest.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    // Runs again for each redirect target, so a hop to another scheme ends in the same 400 as a
    // bad URL from the client.
    if (auto problem = check_preview_url(current)) return link_preview_error(400, *problem);
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // This must stop before the transfer is set up, because libcurl takes a timeout of 0 as no
    // limit.
    if (remaining.count() <= 0) return link_preview_error(504, "The page took too long to answer");

    // A fresh handle per hop has no open connection to reuse, so each hop opens its own and passes
    // through on_open_socket.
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
    // Keeps libcurl from using signals for its timeouts, which does not suit a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the progress function only while NOPROGRESS is off; without this line
    // cancelled would go unnoticed.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "zorvi-service link preview");
    curl_slist* headers =
        curl_slist_append(nullptr, "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.5");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    const CURLcode result = curl_easy_perform(h);
    // libcurl does not copy the header list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);

    // Comes before the look at result, since a refused socket reaches libcurl as a failed
    // connection and would otherwise be answered with a 502.
    if (transfer.refused_address) {
      return link_preview_error(403, "Links to private or local addresses are not previewed");
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
      return link_preview_error(504, "The page took too long to answer");
    }
    // A write error is accepted only when on_body stopped at the size limit; the part already read
    // is then parsed like a whole page.
    if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && transfer.capped)) {
      return link_preview_error(502, curl_easy_strerror(result));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400) {
      const char* location = nullptr;
      // Gives the Location header resolved against the current URL, so relative redirects arrive
      // here as absolute ones.
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
      if (!location) return link_preview_error(502, "Redirect without a location");
      // With max_redirects 5 up to six requests are made; if the sixth answers with another
      // redirect, the fetch gives up.
      if (redirects == options.max_redirects) return link_preview_error(502, "Too many redirects");
      // The text belongs to the handle, which continue destroys, so it is copied into current
      // first.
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
    // current is the last hop's URL, so the fallback names the host that served the page, not the
    // one first asked for.
    if (page.site_name.empty()) page.site_name = as_utf8(host_of(current));
    // The JSON library throws when it serialises invalid UTF-8, so the URL goes through as_utf8;
    // the page texts were converted before parsing.
    return LinkPreview{200,
                       {{"status", "ok"},
                        {"finalUrl", as_utf8(current)},
                        {"title", page.title},
                        {"siteName", page.site_name},
                        {"description", page.description}}};
  }
}

}  // namespace zorvi::service
