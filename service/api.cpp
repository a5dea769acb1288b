/*
 * Turns one HTTP request into one ApiOutcome: a response and, where it applies, a delivery for
 * realtime subscribers, a link to preview or an internal error text. Api::handle splits the target
 * and answers the operator paths apart; everything else goes through route and then gets CORS
 * headers. Helpers that can fail return std::expected, carrying either a finished error outcome or
 * the text for one. A publish finds its channel by the key's hash, appends to the store and builds
 * the delivery from what was stored. The methods share the store, the configuration and a rate
 * limiter per publish key.
 */
#include "api.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "doc_page.h"
#include "identity.h"
#include "json_depth.h"
#include "publish_forms.h"
#include "utf8.h"

namespace zorvi::service {
namespace {

using nlohmann::json;

// Used when a sync request leaves limit out or sends null. A limit above the maximum below is
// lowered to it, not refused.
constexpr std::int64_t kDefaultSyncLimit = 100;
constexpr std::int64_t kMaxSyncLimit = 200;
// The refusal in channel_sync spells this number out in its text, so the two have to change
// together.
constexpr std::size_t kMaxSyncBatch = 100;
// What the items of one sync answer may take, summed over a batch's channels.
// Past it a channel's page ends early with has_more, and a batch leaves out
// the channels whose turn had not come: the client fetches those alone.
constexpr std::size_t kSyncAnswerBudgetBytes = 1024 * 1024;
// Counted in code points, not bytes: 80 two-byte letters take 160 bytes and still fit. The error
// text in checked_appearance repeats the number.
constexpr std::size_t kMaxTitleCodePoints = 80;

// The appearance vocabulary the client draws; anything else it would show
// as a plain tag in blue, so the service keeps it out at the door.
constexpr std::array<std::string_view, 16> kIcons = {"tag",           "notifications_active",
                                                     "notifications", "campaign",
                                                     "bolt",          "bug_report",
                                                     "shopping_bag",  "support_agent",
                                                     "work",          "construction",
                                                     "cloud",         "security",
                                                     "favorite",      "shield",
                                                     "error",         "sync"};
// Lower case throughout, because checked_appearance lowers an accent before looking it up here; an
// entry with a capital letter could never match.
constexpr std::array<std::string_view, 12> kAccents = {"blue", "slate",  "emerald", "amber",
                                                       "rose", "violet", "cyan",    "teal",
                                                       "lime", "orange", "pink",    "indigo"};

// dump() throws on a string that is not valid UTF-8, so text from a request has to be checked
// before it ends up in a body.
HttpResponse json_response(int status, const json& body) {
  return HttpResponse{
      status, "application/json; charset=utf-8", body.dump(), {{"Cache-Control", "no-store"}}};
}

ApiOutcome respond(HttpResponse response) {
  ApiOutcome outcome;
  outcome.response = std::move(response);
  return outcome;
}

ApiOutcome answer(int status, const json& body) {
  return respond(json_response(status, body));
}

// Gives every error built through it the same shape, such as {"ok":false,"error":"Not found"}, so
// a client can test ok before reading anything else.
ApiOutcome fail(int status, std::string_view message) {
  return answer(status, json{{"ok", false}, {"error", message}});
}

// The client gets only the generic text. The real message travels beside the response in
// internal_error and never enters the body.
ApiOutcome internal_failure(std::string message) {
  ApiOutcome outcome = fail(500, "Internal server error");
  outcome.internal_error = std::move(message);
  return outcome;
}

// The policy blocks every load except inline styles, which the style block in page() needs. A
// script or image added to a page would not run or show until the policy is changed as well.
ApiOutcome html_page(int status, std::string body) {
  return respond(
      HttpResponse{status,
                   "text/html; charset=utf-8",
                   std::move(body),
                   {{"Cache-Control", "no-store"},
                    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
                    {"X-Content-Type-Options", "nosniff"}}});
}

// Goes over the input once, so the ampersands it writes are not escaped again. Quotes are covered
// too, because channel_page puts a result inside a double-quoted href.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Works byte by byte and keeps only letters, digits and the four marks tested below. A space
// becomes %20 and a two-byte letter with bytes C3 A9 becomes %C3%A9.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // As a plain char a byte above 127 may be negative, which isalnum does not accept and which
    // would make the shift below index before the start of kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

}  // namespace

// Undoes percent encoding and reads '+' as a space, as in form data. One broken escape discards
// the whole text. The result can hold any bytes, including zero bytes and invalid UTF-8, so
// callers check it for their own use.
std::optional<std::string> percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] != '%') {
      out.push_back(text[i]);
    } else {
      // An escape needs three characters counting the percent sign. "%4" at the end has two and is
      // refused here, before text[i + 2] could read past the end.
      if (text.size() - i < 3) return std::nullopt;
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // For "%2F" high is 2 and low is 15, so 2 * 16 + 15 = 47, the slash.
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step skips the percent sign.
      i += 2;
    }
  }
  return out;
}

namespace {

// The value of `key` in a query string; nothing when absent or malformed.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    // With no '&' left, amp is npos and the pair is all that remains.
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The first pair with the key decides, even when its value is malformed; a later one is not
    // tried. Keys are compared as sent, without decoding.
    if (pair.substr(0, eq) == key) {
      // A bare key without '=' counts as present with an empty value, unlike an absent key.
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Strips only space, tab, line feed and carriage return. Text made of nothing else comes back
// empty, which callers treat like a missing value.
std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Whole numbers only; JSON writers may spell them 100 or 100.0.
std::optional<std::int64_t> whole_number(const json& value) {
  // Must come before the is_number_integer test, which is true for unsigned values as well. The
  // parser stores non-negative integers as unsigned, so a value above the signed maximum is caught
  // here instead of turning negative in the cast.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Below 9.0e15 a double still holds each whole number exactly, since its limit is 2^53, about
    // 9.007e15. So 100.0 gives 100, while 100.5 and 1e300 give nothing. The range check also keeps
    // the cast below defined.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

std::expected<json, std::string> parse_body(std::string_view text) {
  // Runs on the raw text, so a body nested too deeply is refused before a tree is built from it.
  if (!json_nesting_within(text)) {
    return std::unexpected("Request body nests deeper than " + std::to_string(kMaxJsonDepth) +
                           " levels");
  }
  // The false turns exceptions off: bad JSON comes back as a discarded value, which the next line
  // turns into an error text.
  json body = json::parse(text, nullptr, false);
  if (body.is_discarded()) return std::unexpected("Request body is not valid JSON");
  return body;
}

// Parses a JSON object body; an empty body counts as {} where allowed.
std::expected<json, ApiOutcome> object_body(const HttpRequest& request, bool empty_is_object) {
  // An empty body is not valid JSON, so it has to be handled before parsing. Only channel creation
  // passes true, where each field is optional.
  if (request.body.empty()) {
    if (empty_is_object) return json::object();
    return std::unexpected(fail(400, "Request body is empty"));
  }
  auto body = parse_body(request.body);
  if (!body) return std::unexpected(fail(400, body.error()));
  if (!body->is_object()) return std::unexpected(fail(400, "Request body must be a JSON object"));
  return std::move(*body);
}

// A text field that may be absent or null; gives it trimmed.
std::expected<std::string, ApiOutcome> optional_text(const json& body, const char* key) {
  const auto found = body.find(key);
  // Absent, null and blank all end up as the same empty string, so a caller cannot tell them
  // apart. Any other type is an error, not a value to convert.
  if (found == body.end() || found->is_null()) return std::string();
  if (!found->is_string())
    return std::unexpected(fail(400, std::string(key) + " must be a string"));
  return trim(found->get_ref<const std::string&>());
}

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& allowed, std::string_view value) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// What resolve-short-code and channel-info answer about a channel.
json channel_meta(const Channel& channel) {
  // The endpoints that send this ask for no key or token, so it holds only the code and the
  // appearance. A field added here becomes readable by whoever knows a channel's code or short
  // code.
  return json{{"ok", true},
              {"channel_code", channel.channel_code},
              {"channel_title", channel.title},
              {"channel_icon", channel.icon},
              {"channel_accent", channel.accent}};
}

// Sync answers and realtime notify messages both use this, so an item looks the same to a client
// whichever way it arrives. A changed field changes both.
json item_json(const Notification& notification) {
  return json{{"notification_id", notification.notification_id},
              {"created_at_ms", notification.created_at_ms},
              {"data", notification.data},
              {"controls", notification.controls},
              {"attachments", notification.attachments}};
}

struct SyncRequest {
  // Sent back unchanged in the answer, so a client can match results by its own spelling. The
  // normalized code next to it is the one used for the store and for finding duplicates.
  json channel_code_as_sent;
  std::string channel_code;
  std::optional<std::string> last_known_notification_id;
  std::int64_t offset = 0;
  std::int64_t limit = kDefaultSyncLimit;
};

// Reads either the whole body of a single sync or one entry of a batch. Optional fields that are
// absent or null keep their defaults; a wrong type or range fails the entry with a text the caller
// sends as a 400.
std::expected<SyncRequest, std::string> read_sync_request(const json& entry) {
  if (!entry.is_object()) return std::unexpected("Each channel must be a JSON object");
  SyncRequest request;
  const auto code = entry.find("channel_code");
  if (code == entry.end() || !code->is_string()) {
    return std::unexpected("channel_code must be a string");
  }
  request.channel_code_as_sent = *code;
  auto normalized = normalize_channel_code(code->get_ref<const std::string&>());
  if (!normalized) return std::unexpected("Invalid channel code");
  request.channel_code = std::move(*normalized);

  if (const auto known = entry.find("last_known_notification_id");
      known != entry.end() && !known->is_null()) {
    if (!known->is_string()) return std::unexpected("last_known_notification_id must be a string");
    std::string id = trim(known->get_ref<const std::string&>());
    // A blank id counts as no known id at all, instead of one that can never match.
    if (!id.empty()) request.last_known_notification_id = std::move(id);
  }
  if (const auto limit = entry.find("limit"); limit != entry.end() && !limit->is_null()) {
    const auto value = whole_number(*limit);
    // Zero and negative limits are errors, but a large one is only lowered: 500 becomes 200, and 0
    // is refused. channel_sync relies on this lowered value when it compares page sizes.
    if (!value || *value < 1) return std::unexpected("limit must be a positive integer");
    request.limit = std::min(*value, kMaxSyncLimit);
  }
  if (const auto offset = entry.find("offset"); offset != entry.end() && !offset->is_null()) {
    const auto value = whole_number(*offset);
    if (!value || *value < 0) return std::unexpected("offset must be a non-negative integer");
    request.offset = *value;
  }
  return request;
}

bool is_https_url(const json& value) {
  if (!value.is_string()) return false;
  const std::string url = trim(value.get_ref<const std::string&>());
  constexpr std::string_view kScheme = "https://";
  return url.size() >= kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char expected, char c) {
           return expected == std::tolower(static_cast<unsigned char>(c));
         });
}

// Clients show only https:// attachments, so anything else is refused
// rather than stored and silently dropped on every device.
std::optional<std::string> non_https_attachment(const json& attachments) {
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const json& attachment = attachments[i];
    if (!attachment.is_object()) continue;
    // Names the entry by its index from zero, so a bad second attachment is reported as
    // attachments[1].
    const std::string field = "attachments[" + std::to_string(i) + "]";
    const auto url = attachment.find("url");
    if (url == attachment.end() || !is_https_url(*url)) {
      return field + ".url must be an https:// URL";
    }
    const auto thumbnail = attachment.find("thumbnailUrl");
    // Absent, null and blank all mean no thumbnail and are accepted. A number or an object does
    // not, and fails the URL check below.
    const bool no_thumbnail =
        thumbnail == attachment.end() || thumbnail->is_null() ||
        (thumbnail->is_string() && trim(thumbnail->get<std::string>()).empty());
    if (!no_thumbnail && !is_https_url(*thumbnail)) {
      return field + ".thumbnailUrl must be an https:// URL";
    }
  }
  return std::nullopt;
}

// The body of a publish: the envelope form when the object holds only
// envelope keys and has `data`, else the whole object is the data.
using Published = PublishedNotification;

// Gives the notification to store, or the text for a 400. Only text/plain is treated specially;
// any other content type, or none, is read as JSON.
std::expected<Published, std::string> read_published(const HttpRequest& request) {
  // Drops parameters, so "Text/Plain; charset=utf-8" ends up as "text/plain" after the trimming
  // and lowering. Without a ';' find gives npos and the whole value stays.
  std::string media_type = request.content_type.substr(0, request.content_type.find(';'));
  media_type = trim(media_type);
  std::transform(media_type.begin(), media_type.end(), media_type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (request.body.empty()) return std::unexpected("Request body is empty");
  if (media_type == "text/plain") {
    // Plain text skips the JSON parser, which would have refused invalid UTF-8 itself. Unchecked
    // bytes would make dump() throw later, when the notification is serialised.
    if (!is_valid_utf8(request.body)) return std::unexpected("Request body is not valid UTF-8");
    // The text becomes the body field of an object, so plain and JSON publishes are stored in the
    // same form.
    return Published{json{{"body", request.body}}};
  }
  auto parsed = parse_body(request.body);
  if (!parsed) return std::unexpected(parsed.error());
  json body = std::move(*parsed);
  if (!body.is_object()) return std::unexpected("Request body must be a JSON object");

  // {"data":{},"controls":{}} is an envelope. {"data":{},"title":"x"} is not, because of the extra
  // key, and is stored whole with data as an ordinary field. A misspelled envelope key therefore
  // gives no error but changes how the body is read.
  const bool envelope =
      body.contains("data") && std::all_of(body.items().begin(), body.items().end(), [](auto item) {
        return item.key() == "data" || item.key() == "controls" || item.key() == "attachments";
      });
  if (!envelope) return Published{std::move(body)};

  Published published{std::move(body["data"])};
  // Checked only in the envelope form, since otherwise the data is the body itself, already known
  // to be an object.
  if (!published.data.is_object()) return std::unexpected("data must be an object");
  // Null counts as absent here and for attachments, so the defaults of PublishedNotification stay
  // in place.
  if (auto controls = body.find("controls"); controls != body.end() && !controls->is_null()) {
    if (!controls->is_object()) return std::unexpected("controls must be an object");
    published.controls = std::move(*controls);
  }
  if (auto attachments = body.find("attachments");
      attachments != body.end() && !attachments->is_null()) {
    if (!attachments->is_array()) return std::unexpected("attachments must be an array");
    if (auto problem = non_https_attachment(*attachments)) return std::unexpected(*problem);
    published.attachments = std::move(*attachments);
  }
  return published;
}

// Host header values we are willing to echo into a link: host names,
// IPv4/IPv6 literals and a port.
bool is_plain_host(std::string_view host) {
  // Leaves out characters such as '/', '?', '@', quotes and spaces, so a Host header cannot add a
  // path or markup to the links that origin_for builds.
  return !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
}

// "?title=…&icon=…&accent=…" with the channel's appearance, or nothing.
std::string appearance_query(const Channel& channel) {
  std::string query;
  for (auto [key, value] : {std::pair{"title", &channel.title}, std::pair{"icon", &channel.icon},
                            std::pair{"accent", &channel.accent}}) {
    // Empty fields are left out, so the '?' goes to the first field that has a value. Title "Ops
    // 1" with accent "blue" and no icon gives ?title=Ops%201&accent=blue.
    if (value->empty()) continue;
    query += (query.empty() ? "?" : "&") + std::string(key) + "=" + percent_encode(*value);
  }
  return query;
}

// Escapes the title but inserts main_html as it is. Callers must escape whatever they put into
// main_html, and must pass the title unescaped or it would be escaped twice.
std::string page(std::string_view title, std::string_view main_html) {
  std::string out =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>";
  out += html_escape(title);
  out +=
      "</title><style>body{font-family:system-ui,sans-serif;max-width:40rem;margin:3rem auto;"
      "padding:0 1rem;color:#1f2937}code{background:#f3f4f6;padding:.1rem .3rem;border-radius:4px;"
      "word-break:break-all}a{color:#2563eb}</style></head><body><main>";
  out += main_html;
  out += "</main></body></html>\n";
  return out;
}

// Adds the origin header to every answer it gets, errors included, so a web client can read their
// text too. The other headers answer a preflight and go out only for OPTIONS.
void add_cors(HttpResponse& response, const HttpRequest& request) {
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  if (request.method != "OPTIONS") return;
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
  // Echoing the asked-for headers is safe while no credentials are accepted;
  // the value is limited to header-name characters before it is echoed.
  const std::string& asked = request.access_control_request_headers;
  // all_of is true for an empty string, which is why the choice below tests for that separately.
  // An absent or unusual list gets the fixed default.
  const bool plain = std::all_of(asked.begin(), asked.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ',' ||
           c == ' ';
  });
  response.headers.emplace_back("Access-Control-Allow-Headers",
                                plain && !asked.empty() ? asked : "content-type, cache-control");
  // Lets a browser reuse the preflight answer for 600 seconds, ten minutes, before it asks again.
  response.headers.emplace_back("Access-Control-Max-Age", "600");
}

}  // namespace

// Takes the fields by value and returns them cleaned: title trimmed, accent in lower case. Callers
// must store the returned copy, not the one they passed in. An empty field means not set and
// passes.
std::expected<ChannelAppearance, std::string> checked_appearance(ChannelAppearance appearance) {
  appearance.title = trim(appearance.title);
  if (count_code_points(appearance.title) > kMaxTitleCodePoints) {
    return std::unexpected("title is longer than 80 characters");
  }
  if (!is_valid_utf8(appearance.title)) return std::unexpected("title is not valid UTF-8");
  // Icons are compared exactly as sent, so "Tag" is unknown; accents are lowered first, so "Blue"
  // is accepted as "blue".
  if (!appearance.icon.empty() && !is_one_of(kIcons, appearance.icon)) {
    return std::unexpected("Unknown icon");
  }
  std::transform(appearance.accent.begin(), appearance.accent.end(), appearance.accent.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!appearance.accent.empty() && !is_one_of(kAccents, appearance.accent)) {
    return std::unexpected("Unknown accent");
  }
  return appearance;
}

// The store gets only the SHA-256 of the new key. The readable key exists just in the returned
// NewChannel, so a caller that drops it can only replace it through rotate_publish_key.
std::expected<NewChannel, std::string> create_channel_with_key(
    Store& store, const ChannelAppearance& appearance) {
  const auto publish_key = random_publish_key();
  if (!publish_key) return std::unexpected("the system's random source failed");
  auto channel = store.create_channel(sha256_hex(*publish_key), appearance);
  if (!channel) return std::unexpected(channel.error());
  return NewChannel{std::move(*channel), *publish_key};
}

// Has three results: an error text when the random source or the store fails, an empty optional
// when the store replaced no key, and the new key otherwise. Callers have to test both layers.
std::expected<std::optional<std::string>, std::string> rotate_publish_key(
    Store& store, const std::string& channel_code) {
  const auto publish_key = random_publish_key();
  if (!publish_key) return std::unexpected("the system's random source failed");
  auto replaced = store.replace_publish_key(channel_code, sha256_hex(*publish_key));
  if (!replaced) return std::unexpected(replaced.error());
  if (!*replaced) return std::optional<std::string>();
  return std::optional<std::string>(*publish_key);
}

// Entry point for each request. The path is compared as sent, without percent decoding, and the
// query is cut off first: "/api/info?x=1" gives path "/api/info" and query "x=1".
ApiOutcome Api::handle(const HttpRequest& request) {
  const std::size_t question = request.target.find('?');
  const std::string path = request.target.substr(0, question);
  const std::string_view query = question == std::string::npos
                                     ? std::string_view()
                                     : std::string_view(request.target).substr(question + 1);
  // Channel creation is for the operator of this machine. It answers no
  // cross-origin request, so a web page in the user's browser can neither
  // mint channels nor read their publish keys.
  // The operator endpoints answer no browser either.
  if (path == "/api/channels" || path.starts_with("/api/channels/") ||
      path.starts_with("/api/admin/") || path == "/healthz") {
    // A refused preflight carries no CORS headers, so the browser does not send the real request.
    if (request.method == "OPTIONS") return fail(403, "Cross-origin requests are not allowed here");
    if (path == "/healthz")
      return request.method == "GET" ? health(request) : method_not_allowed("GET");
    if (path.starts_with("/api/channels/")) return webhook_template(request, path);
    // 11 is the length of "/api/admin/", so admin gets what follows, such as
    // "channels/<code>/rename". Only paths with that prefix reach this line, as the others have
    // returned above.
    if (path != "/api/channels") return admin(request, std::string_view(path).substr(11));
    if (request.method != "POST") return method_not_allowed("POST");
    return create_channel(request);
  }
  // The only way out of this function that adds CORS headers. A path meant for web clients belongs
  // in route; one for the operator belongs in the branch above.
  ApiOutcome outcome = route(request, path, query);
  add_cors(outcome.response, request);
  return outcome;
}

ApiOutcome Api::method_not_allowed(std::string_view allowed) {
  ApiOutcome refused = fail(405, "Method not allowed");
  refused.response.headers.emplace_back("Allow", std::string(allowed) + ", OPTIONS");
  return refused;
}

// The order of the tests matters: fixed paths come first, then the publish forms, and whatever
// single segment is left is taken as a publish key for POST or a channel code for GET. A new fixed
// path has to be tested before that fallback.
ApiOutcome Api::route(const HttpRequest& request, const std::string& path, std::string_view query) {
  // Answers each preflight alike, even for a path that does not exist; handle adds the headers the
  // browser looks for.
  if (request.method == "OPTIONS") return respond(HttpResponse{204, {}, {}, {}});
  // Request lines may carry any target ("?x", "*"); only paths name anything here.
  if (!path.starts_with('/')) return fail(404, "Not found");
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (path == "/api/resolve-short-code") {
    return post ? resolve_short_code(request) : method_not_allowed("POST");
  }
  if (path == "/api/channel-info") return post ? channel_info(request) : method_not_allowed("POST");
  if (path == "/api/info") return get ? service_info(request) : method_not_allowed("GET");
  if (path == "/api/channel-sync") return post ? channel_sync(request) : method_not_allowed("POST");
  if (path == "/api/link-preview") return get ? link_preview(query) : method_not_allowed("GET");
  // Without this an unknown "/api" would fall through and be read as a publish key or a channel
  // code.
  if (path.starts_with("/api/") || path == "/api") return fail(404, "Not found");
  // Reached only when the request came here as plain HTTP, so the answer says that an upgrade is
  // needed.
  if (path == "/ws") return fail(426, "WebSocket upgrade required");
  if (path == "/doc" || path == "/doc/") {
    if (!get) return method_not_allowed("GET");
    return html_page(200, std::string(display_rules_doc_page()));
  }
  if (auto form = publish_form_of(request, path, query)) {
    return publish_in_form(request, *form, path, query);
  }
  if (path == "/") {
    if (!get) return method_not_allowed("GET");
    return html_page(200, page("zorvi-service",
                               "<h1>zorvi-service</h1><p>This notification service is running. "
                               "Open a channel's link to see how to subscribe to it.</p>"));
  }

  // Path "/abc/" gives segment "abc", so one trailing slash is allowed. A slash still inside after
  // that means several segments, which name nothing.
  std::string segment = path.substr(1);
  if (segment.ends_with('/')) segment.pop_back();
  if (segment.find('/') != std::string::npos) return fail(404, "Not found");
  // The segment goes on unchecked; channel_for_publish_key tests its form before any lookup.
  if (post) return publish(request, segment);
  if (get) {
    if (auto code = normalize_channel_code(segment)) return channel_page(request, *code);
    return fail(404, "Not found");
  }
  return method_not_allowed("GET, POST");
}

// Completes what link_preview began. This response is built after handle has returned, so it has
// to add the CORS headers itself.
HttpResponse Api::link_preview_response(const HttpRequest& request,
                                        const LinkPreview& preview) const {
  HttpResponse response = json_response(preview.http_status, preview.body);
  add_cors(response, request);
  return response;
}

ApiOutcome Api::create_channel(const HttpRequest& request) {
  // Checks the caller here although admin has done so already, because handle also calls this
  // method directly for "/api/channels".
  if (auto refused = refuse_operator(request)) return std::move(*refused);
  auto body = object_body(request, true);
  if (!body) return body.error();
  ChannelAppearance appearance;
  for (auto [key, slot] :
       {std::pair{"title", &appearance.title}, std::pair{"icon", &appearance.icon},
        std::pair{"accent", &appearance.accent}}) {
    // slot points into appearance, so one loop fills all three fields. The first field of a wrong
    // type ends the request before anything is created.
    auto text = optional_text(*body, key);
    if (!text) return text.error();
    *slot = std::move(*text);
  }
  auto checked = checked_appearance(std::move(appearance));
  if (!checked) return fail(400, checked.error());
  auto created = create_channel_with_key(store_, *checked);
  if (!created) return internal_failure(created.error());

  json summary = channel_summary(request, created->channel);
  // The summary is shared with the admin list, where the number of subscribers is of use; the
  // answer for a new channel leaves it out.
  summary.erase("subscribers");
  summary["ok"] = true;
  // The only time the key of a new channel is sent. Later answers cannot repeat it, since the
  // store holds its hash.
  summary["publish_key"] = created->publish_key;
  summary["publish_url"] = publish_url(created->publish_key);
  return answer(201, summary);
}

std::string Api::publish_url(const std::string& publish_key) const {
  // A colon in the host means an IPv6 literal, which needs brackets in a URL to keep its colons
  // apart from the port's.
  const std::string host = config_.publish_host.find(':') != std::string::npos
                               ? "[" + config_.publish_host + "]"
                               : config_.publish_host;
  if (!config_.public_url.empty()) {
    // The public URL's scheme and port, with the publish host.
    const std::string& url = config_.public_url;
    // Expects the public URL to contain "://". With https that is found at index 5, so the
    // authority begins at 5 + 3 = 8.
    const std::size_t authority = url.find("://") + 3;
    // For a bracketed IPv6 host the search for the port starts after the ']', since a colon inside
    // the address would otherwise be taken for it.
    const std::size_t host_end = url[authority] == '[' ? url.find(']') + 1 : authority;
    const std::size_t colon = url.find(':', host_end);
    return url.substr(0, authority) + host +
           (colon == std::string::npos ? std::string() : url.substr(colon)) + "/" + publish_key;
  }
  return std::string(config_.tls ? "https://" : "http://") + host + ":" +
         std::to_string(config_.port) + "/" + publish_key;
}

std::expected<Channel, ApiOutcome> Api::channel_for_publish_key(const HttpRequest& request,
                                                                const std::string& publish_key) {
  // Turns a malformed key away with a 400 before any hashing, database lookup or use of the
  // limiter.
  if (!is_publish_key(publish_key)) return std::unexpected(fail(400, "Invalid publish key"));
  const std::string key_hash = sha256_hex(publish_key);
  auto channel = store_.find_channel_by_key_hash(key_hash);
  if (!channel) return std::unexpected(store_failure(channel.error()));
  // Found by its hash; compared again without leaking how much matched.
  if (!*channel ||
      CRYPTO_memcmp((*channel)->publish_key_sha256.data(), key_hash.data(), key_hash.size()) != 0) {
    return std::unexpected(fail(404, "Unknown publish key"));
  }
  // Loopback callers are not limited. The limiter is asked only once the key is known to exist, so
  // made-up keys get a 404 and add no entries to it. A returned value is the time to wait; nothing
  // means go ahead.
  if (auto wait = request.from_loopback ? std::nullopt : publish_limiter_.take(key_hash)) {
    ApiOutcome limited = fail(429, "Too many notifications for this publish key; slow down");
    limited.response.headers.emplace_back("Retry-After",
                                          std::to_string(retry_after_seconds(*wait)));
    return std::unexpected(std::move(limited));
  }
  return std::move(**channel);
}

// The key is checked before the body is read, so a request with a bad body still counts against
// the key's rate limit.
ApiOutcome Api::publish(const HttpRequest& request, const std::string& publish_key) {
  auto channel = channel_for_publish_key(request, publish_key);
  if (!channel) return std::move(channel.error());
  auto published = read_published(request);
  if (!published) return fail(400, published.error());
  return store_and_deliver(*channel, std::move(*published));
}

ApiOutcome Api::store_and_deliver(const Channel& channel, PublishedNotification notification,
                                  const AnswerFields& answer_fields) {
  // The notification's parts are moved into the store below and must not be read afterwards;
  // everything later comes from stored.
  const std::string& channel_code = channel.channel_code;
  auto stored =
      store_.append(channel_code, std::move(notification.data), std::move(notification.controls),
                    std::move(notification.attachments));
  if (!stored) return store_failure(stored.error());

  // The caller's extra fields go in first and update() overwrites equal names, so they cannot
  // replace ok, the notification id or the other standard fields.
  json body = answer_fields ? answer_fields(*stored) : json::object();
  body.update(json{{"ok", true},
                   {"notification_id", stored->notification_id},
                   {"channel_code", channel_code},
                   {"created_at_ms", stored->created_at_ms}});
  ApiOutcome outcome = answer(200, body);
  // Set only after the append succeeded, so subscribers are never told of a notification that was
  // not stored.
  outcome.delivery = notify_delivery(channel_code, *stored);
  return outcome;
}

// Serialises the message once into shared, constant text, so several receivers can use the same
// copy. The sequence number and the one before it travel beside the text, not inside it.
Delivery notify_delivery(const std::string& channel_code, const Notification& notification) {
  const json notify{
      {"type", "notify"}, {"channelCode", channel_code}, {"notification", item_json(notification)}};
  return Delivery{channel_code, std::make_shared<const std::string>(notify.dump()),
                  notification.seq, notification.previous_seq};
}

ApiOutcome Api::store_failure(std::string message) const {
  // Separates a database that is unavailable for now, answered with 503 and a hint to retry after
  // one second, from other failures, answered with a plain 500. The message goes only into
  // internal_error.
  if (!store_.unavailable()) return internal_failure(std::move(message));
  ApiOutcome outcome = fail(503, "Database unavailable; try again");
  outcome.response.headers.emplace_back("Retry-After", "1");
  outcome.internal_error = std::move(message);
  return outcome;
}

// The configured public URL wins. Without it the link follows the Host header the client used, so
// it works under the name the client already reaches; a header with unexpected characters falls
// back to the configured origin.
std::string Api::origin_for(const HttpRequest& request) const {
  if (!config_.public_url.empty()) return config_.public_url;
  if (!is_plain_host(request.host)) return config_.origin;
  return (request.https ? "https://" : "http://") + request.host;
}

json Api::channel_summary(const HttpRequest& request, const Channel& channel) const {
  return json{
      {"channel_code", channel.channel_code},
      {"subscribe_code", format_subscribe_code(channel.channel_code)},
      {"short_code", format_short_code(channel.short_code)},
      {"channel_url", channel_url(request, channel)},
      {"title", channel.title},
      {"icon", channel.icon},
      {"accent", channel.accent},
      {"created_at_ms", channel.created_at_ms},
      {"subscribers", config_.hub ? config_.hub->subscriber_count(channel.channel_code) : 0}};
}

// Returns nothing when the caller may go on and a finished refusal otherwise. An Authorization
// header decides alone: with a wrong token even a loopback caller gets 403. Without the header
// only a loopback request that carries no Origin passes.
std::optional<ApiOutcome> Api::refuse_operator(const HttpRequest& request) const {
  if (!request.authorization.empty()) {
    constexpr std::string_view kScheme = "Bearer ";
    const std::string_view offered =
        std::string_view(request.authorization)
            .substr(std::min(request.authorization.size(), kScheme.size()));
    // Needs at least one character after the seven of "Bearer "; the scheme matches in any case,
    // so "bearer x" counts.
    const bool bearer = request.authorization.size() > kScheme.size() &&
                        std::equal(kScheme.begin(), kScheme.end(), request.authorization.begin(),
                                   [](char a, char b) {
                                     return std::tolower(static_cast<unsigned char>(a)) ==
                                            std::tolower(static_cast<unsigned char>(b));
                                   });
    if (bearer && tokens_equal(config_.admin_token, trim(offered))) return std::nullopt;
    ApiOutcome refused = fail(403, bearer ? "Wrong admin token" : "Authorization must be Bearer");
    return refused;
  }
  // Browsers add Origin to cross-origin requests, so its presence marks a web page, which must not
  // use the operator's loopback access.
  if (request.from_loopback && request.origin.empty()) return std::nullopt;
  if (request.from_loopback) return fail(403, "Not allowed from a web page");
  // With no token configured there is nothing to ask for, so this is a final 403; the 401 below
  // invites the caller to try again with a token.
  if (config_.admin_token.empty()) return fail(403, "Only allowed from this machine");
  ApiOutcome refused = fail(401, "This needs the admin token");
  refused.response.headers.emplace_back("WWW-Authenticate", "Bearer");
  return refused;
}

ApiOutcome Api::service_info(const HttpRequest& request) {
  const std::string sync_origin = origin_for(request);
  const bool secure = sync_origin.starts_with("https://");
  const std::string realtime_origin =
      (secure ? "wss://" : "ws://") + sync_origin.substr(sync_origin.find("://") + 3);
  return answer(200, json{{"ok", true},
                          {"service", "zorvi-service"},
                          {"version", ZORVI_SERVICE_VERSION},
                          {"sync_origin", sync_origin},
                          {"realtime_origin", realtime_origin},
                          {"publish_domain", config_.publish_host}});
}

ApiOutcome Api::health(const HttpRequest& request) {
  if (auto refused = refuse_operator(request)) return std::move(*refused);
  // A failed check is a 503 with the cause in internal_error, so whoever polls this path sees that
  // the process runs but its database does not.
  if (auto checked = store_.check(); !checked) {
    ApiOutcome outcome = fail(503, "Database does not answer");
    outcome.internal_error = checked.error();
    return outcome;
  }
  return answer(200, json{{"ok", true}});
}

// /api/admin/channels[/<code>[/rename|/rotate-key]]
ApiOutcome Api::admin(const HttpRequest& request, std::string_view rest) {
  // Stands before any parsing, so a caller without access gets the same refusal whether or not the
  // path or channel exists.
  if (auto refused = refuse_operator(request)) return std::move(*refused);
  if (!rest.starts_with("channels")) return fail(404, "Not found");
  rest.remove_prefix(std::string_view("channels").size());
  if (rest.empty() || rest == "/") {
    if (request.method == "POST") return create_channel(request);
    if (request.method != "GET") return method_not_allowed("GET, POST");
    auto channels = store_.list_channels();
    if (!channels) return internal_failure(channels.error());
    json list = json::array();
    for (const Channel& channel : *channels) list.push_back(channel_summary(request, channel));
    return answer(200, json{{"ok", true}, {"channels", std::move(list)}});
  }
  // Refuses names that merely begin like the real one: "channelsx" leaves "x" here, with no slash
  // in front.
  if (!rest.starts_with('/')) return fail(404, "Not found");
  rest.remove_prefix(1);
  const std::size_t slash = rest.find('/');
  // "<code>" and "<code>/" both give an empty action and mean the channel itself. A longer rest
  // such as "rename/" matches no action below and ends in a 404.
  const std::string_view action = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  const auto code = normalize_channel_code(rest.substr(0, slash));
  if (!code) return fail(400, "Invalid channel code");
  auto found = store_.find_channel(*code);
  if (!found) return internal_failure(found.error());
  // The channel is looked up before the method and action are judged, so an unknown channel is a
  // 404 whatever was asked of it.
  if (!*found) return fail(404, "Channel not found");

  if (action.empty()) {
    if (request.method == "GET") {
      json summary = channel_summary(request, **found);
      summary["ok"] = true;
      return answer(200, summary);
    }
    if (request.method != "DELETE") return method_not_allowed("GET, DELETE");
    auto deleted = store_.delete_channel(*code);
    if (!deleted) return internal_failure(deleted.error());
    return answer(200, json{{"ok", true}});
  }
  if (request.method != "POST") return method_not_allowed("POST");
  if (action == "rename") {
    auto body = object_body(request, false);
    if (!body) return body.error();
    auto title = optional_text(*body, "title");
    if (!title) return title.error();
    // Icon and accent stay empty, which checked_appearance accepts, so only the title rules apply.
    // An absent or null title arrives here as an empty one.
    auto checked = checked_appearance(ChannelAppearance{*title, {}, {}});
    if (!checked) return fail(400, checked.error());
    // Stores the checked title, not the one sent. The copy in found is then updated by hand, so
    // the summary shows the new title without a second read.
    auto renamed = store_.rename_channel(*code, checked->title);
    if (!renamed) return internal_failure(renamed.error());
    (*found)->title = checked->title;
    json summary = channel_summary(request, **found);
    summary["ok"] = true;
    return answer(200, summary);
  }
  if (action == "rotate-key") {
    auto key = rotate_publish_key(store_, *code);
    if (!key) return internal_failure(key.error());
    // The channel existed a moment ago but may have been deleted since, in which case there was no
    // key to replace.
    if (!*key) return fail(404, "Channel not found");
    return answer(200, json{{"ok", true},
                            {"channel_code", *code},
                            {"publish_key", **key},
                            {"publish_url", publish_url(**key)}});
  }
  return fail(404, "Not found");
}

// The appearance rides along in the query, so the link itself already carries title, icon and
// accent.
std::string Api::channel_url(const HttpRequest& request, const Channel& channel) const {
  return origin_for(request) + "/" + format_subscribe_code(channel.channel_code) +
         appearance_query(channel);
}

ApiOutcome Api::channel_info(const HttpRequest& request) {
  auto body = object_body(request, false);
  if (!body) return body.error();
  const auto code = body->find("channel_code");
  if (code == body->end() || !code->is_string()) return fail(400, "channel_code must be a string");
  // Normalizing first lets differently written forms of one code find the same channel. A code
  // that cannot be normalized is a 400, an unknown one a 404.
  const auto normalized = normalize_channel_code(code->get_ref<const std::string&>());
  if (!normalized) return fail(400, "Invalid channel code");
  auto channel = store_.find_channel(*normalized);
  if (!channel) return internal_failure(channel.error());
  if (!*channel) return fail(404, "Channel not found");
  return answer(200, channel_meta(**channel));
}

ApiOutcome Api::resolve_short_code(const HttpRequest& request) {
  auto body = object_body(request, false);
  if (!body) return body.error();
  const auto code = body->find("code");
  if (code == body->end() || !code->is_string()) return fail(400, "code must be a string");
  // The lookup uses the parsed digits, so the spelling the user typed does not matter once
  // parse_short_code accepts it.
  const auto digits = parse_short_code(code->get_ref<const std::string&>());
  if (!digits) return fail(400, "Invalid short code");
  auto channel = store_.find_channel_by_short_code(*digits);
  if (!channel) return internal_failure(channel.error());
  if (!*channel) return fail(404, "Unknown short code");
  return answer(200, channel_meta(**channel));
}

ApiOutcome Api::channel_sync(const HttpRequest& request) {
  auto body = object_body(request, false);
  if (!body) return body.error();

  // One budget for the whole request. The lambda captures it by reference, so each channel synced
  // leaves less for the next.
  std::size_t budget = kSyncAnswerBudgetBytes;
  auto sync_one = [&](const SyncRequest& one) -> std::expected<json, std::string> {
    auto page = store_.sync(one.channel_code, one.last_known_notification_id, one.offset, one.limit,
                            budget);
    if (!page) return std::unexpected(page.error());
    // The budget is unsigned. Should a page take more than is left, say 1100000 bytes of 1048576,
    // min makes the result 0 instead of wrapping to a huge number.
    budget -= std::min(budget, page->item_bytes);
    // A page the budget ended early leaves nothing for the channels after it.
    if (page->has_more && static_cast<std::int64_t>(page->items.size()) < one.limit) budget = 0;
    json items = json::array();
    for (const auto& item : page->items) items.push_back(item_json(item));
    return json{{"channel_code", one.channel_code_as_sent},
                {"items", std::move(items)},
                {"matched_known_id", page->matched_known_id},
                {"returned_count", page->items.size()},
                {"has_more", page->has_more}};
  };

  const auto channels = body->find("channels");
  // Without a channels key the body itself is the one request, and its result is answered at the
  // top level instead of in a results list.
  if (channels == body->end()) {
    auto one = read_sync_request(*body);
    if (!one) return fail(400, one.error());
    auto result = sync_one(*one);
    if (!result) return internal_failure(result.error());
    (*result)["ok"] = true;
    return answer(200, *result);
  }

  // A batch is checked whole before anything is read: a client that gets an
  // error falls back to syncing channel by channel, which is better than
  // taking an empty history for a channel it misspelled.
  if (!channels->is_array()) return fail(400, "channels must be an array");
  if (channels->size() > kMaxSyncBatch) return fail(400, "At most 100 channels per request");
  std::vector<SyncRequest> batch;
  std::unordered_set<std::string> seen;
  for (const auto& entry : *channels) {
    auto one = read_sync_request(entry);
    if (!one) return fail(400, one.error());
    // The same channel twice only multiplies the answer.
    if (!seen.insert(one->channel_code).second) {
      return fail(400, "Each channel may appear only once per request");
    }
    batch.push_back(std::move(*one));
  }
  json results = json::array();
  for (const auto& one : batch) {
    // Channels not reached are missing from results, with no error entry. The first one is always
    // read, as the budget starts above zero.
    if (budget == 0) break;
    auto result = sync_one(one);
    // One failed read gives up the whole batch; results gathered so far are not sent.
    if (!result) return internal_failure(result.error());
    results.push_back(std::move(*result));
  }
  return answer(200, json{{"ok", true}, {"results", std::move(results)}});
}

// Fetches nothing itself. A valid URL leaves in link_preview_url for the caller to fetch, and the
// final answer is then built by link_preview_response.
ApiOutcome Api::link_preview(std::string_view query) {
  const auto url = query_value(query, "url");
  // An absent url and one with broken percent escapes both come back as nothing, so both are
  // answered with "url is required".
  const auto problem = url ? check_preview_url(*url) : "url is required";
  if (problem) return respond(json_response(400, link_preview_error(400, *problem).body));
  ApiOutcome outcome;
  outcome.link_preview_url = *url;
  return outcome;
}

ApiOutcome Api::channel_page(const HttpRequest& request, const std::string& channel_code) {
  auto channel = store_.find_channel(channel_code);
  if (!channel) return internal_failure(channel.error());
  if (!*channel) {
    // Shows the code as rebuilt from its normalized form, not the text of the path, so no raw
    // request text reaches the page.
    return html_page(404, page("Unknown channel",
                               "<h1>Unknown channel</h1><p>No channel has the "
                               "code <code>" +
                                   format_subscribe_code(channel_code) + "</code>.</p>"));
  }
  const Channel& found = **channel;
  const std::string name = found.title.empty() ? "Zorvi channel" : found.title;
  const std::string subscribe_code = format_subscribe_code(found.channel_code);
  // Escaping is needed even for a harmless title, because the query joins its fields with '&',
  // which has to be written as &amp; in HTML.
  const std::string link = html_escape(channel_url(request, found));
  const std::string app_link =
      html_escape("zorvime://subscribe/" + subscribe_code + appearance_query(found));
  return html_page(
      200, page(name, "<h1>" + html_escape(name) +
                          "</h1><p>To subscribe, choose \"Add channel\" in Zorvi and paste this "
                          "channel's link:</p><p><code>" +
                          link + "</code></p><p>or its short code <code>" +
                          format_short_code(found.short_code) +
                          "</code>, or its subscribe code <code>" + subscribe_code +
                          "</code>.</p><p><a href=\"" + app_link + "\">Open in Zorvi</a></p>"));
}

}  // namespace zorvi::service
