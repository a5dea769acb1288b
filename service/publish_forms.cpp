/*
 * Turns publishes written for ntfy, Gotify, Alertmanager or a channel's own webhook template into
 * one PublishedNotification, and builds the replies those senders get. publish_form_of picks the
 * form from method, path, headers and body; Api::publish_in_form then takes the key, finds the
 * channel, reads the form and hands the result to store_and_deliver. The readers reduce urgency to
 * a level from 1 to 5, which controls_for_level turns into controls. Bad input travels back as a
 * FormError with its HTTP status, while store failures become a 500 whose detail stays in
 * internal_error. Api::webhook_template reads, replaces and removes a channel's template.
 */
#include "publish_forms.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "identity.h"
#include "json_depth.h"
#include "utf8.h"

namespace zorvi::service {
namespace {

using nlohmann::json;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Every form's urgency lands on one scale: ntfy's priorities 1 (min) to 5
// (max), which is also the stored level. No priority counts as 3.
constexpr int kDefaultLevel = 3;
// Limit in bytes for one pointer of a webhook template; read_webhook_template refuses a longer
// one.
constexpr std::size_t kMaxPointerLength = 256;
// Alerts spelled out in an Alertmanager notification's body; all of them
// stay in its data.
constexpr std::size_t kAlertLinesInBody = 10;

// Works byte by byte, so the result is as long as the input; parse_action_header relies on this
// when it applies an offset found in the lowered key to the original one. The lambda takes
// unsigned char because std::tolower is undefined for the negative values that bytes above 0x7f
// may have as plain char.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into the caller's text and must not outlive it. header_parameter also
// counts on it pointing into the same buffer when it computes an offset from it. Text made of
// blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Fits whichever expected type a reader returns, since std::unexpected converts to each of them.
// 400 suits malformed input; publish_key_of passes 401 when a Gotify-style request brings no key.
std::unexpected<FormError> refused(std::string message, int status = 400) {
  return std::unexpected(FormError{status, std::move(message)});
}

// Drops parameters and case, so `Text/Markdown; charset=utf-8` compares equal to `text/markdown`.
// A missing content type gives an empty string.
std::string media_type(const HttpRequest& request) {
  return lower(trimmed(
      std::string_view(request.content_type)
          .substr(0, std::min(request.content_type.find(';'), request.content_type.size()))));
}

// A parameter of a header value such as `multipart/form-data; boundary=x`.
std::string header_parameter(std::string_view value, std::string_view name) {
  // `name` has to be given in lower case, as the parameter's name is lowered before the
  // comparison. The value keeps its case, which a multipart boundary needs.
  std::size_t at = value.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = trimmed(value.substr(at + 1));
    const std::size_t next = rest.find(';');
    const std::string_view pair = rest.substr(0, next);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && lower(trimmed(pair.substr(0, eq))) == name) {
      std::string_view found = trimmed(pair.substr(eq + 1));
      // A quoted value loses its quotes: `boundary="x1"` and `boundary=x1` both give x1.
      if (found.size() >= 2 && found.front() == '"' && found.back() == '"') {
        found = found.substr(1, found.size() - 2);
      }
      return std::string(found);
    }
    if (next == std::string_view::npos) break;
    // `rest` is a trimmed view into `value`, so the distance between their data pointers is where
    // it starts; adding `next` puts `at` on the following semicolon.
    at = static_cast<std::size_t>(rest.data() - value.data()) + next;
  }
  // A parameter that is absent and one that is empty look the same to the caller, who has to treat
  // an empty result as not given.
  return {};
}

// Compares names as they are, so it finds a header only if request.headers already holds its name
// in lower case. The first of several equal names wins, and the pointer leads into the request, so
// it lives no longer than that.
const std::string* header(const HttpRequest& request, std::string_view lower_name) {
  for (const auto& [name, value] : request.headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

// `a=1&b=2` as query strings and url-encoded forms spell it.
std::expected<Fields, FormError> url_fields(std::string_view text) {
  Fields fields;
  // `A=1&&b` gives a=1 and b with an empty value: names are lowered, values keep their case and
  // empty pairs are skipped. A repeated name stays in the list in its order, and field() later
  // picks the first.
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      // Decoding comes after the split, so an encoded `%26` or `%3D` stays part of a name or
      // value. Without a '=' `eq` is npos and substr takes the whole pair as the name.
      auto name = percent_decode(pair.substr(0, eq));
      auto value = percent_decode(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
      if (!name || !value) return refused("Malformed percent-encoding");
      fields.emplace_back(lower(*name), std::move(*value));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return fields;
}

// The pointer leads into `fields` and holds only while that vector is neither changed nor
// destroyed.
const std::string* field(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The named fields of a multipart/form-data body, as text.
std::expected<Fields, FormError> multipart_fields(const HttpRequest& request) {
  const std::string boundary = header_parameter(request.content_type, "boundary");
  // An empty boundary would make the delimiter a bare `--`, which ordinary text can contain.
  if (boundary.empty()) return refused("multipart/form-data without a boundary");
  const std::string delimiter = "--" + boundary;
  std::string_view body = request.body;
  Fields fields;
  std::size_t at = body.find(delimiter);
  while (at != std::string_view::npos) {
    std::string_view part = body.substr(at + delimiter.size());
    // Two dashes right after the delimiter mark the closing one. This is the one successful way
    // out: a body that stops before it leaves the loop and is refused, so an upload that was cut
    // off does not pass as complete.
    if (part.starts_with("--")) return fields;
    const std::size_t end = part.find("\r\n" + delimiter);
    const std::size_t head_end = part.find("\r\n\r\n");
    if (end == std::string_view::npos || head_end == std::string_view::npos || head_end > end) {
      break;
    }
    const std::string_view head = part.substr(0, head_end);
    std::string name;
    // The head starts with the line break that follows the delimiter, so its first line is empty
    // and matches nothing. After the last line `line` lies past head.size(), which ends the loop.
    for (std::size_t line = 0; line < head.size();) {
      const std::size_t line_end = std::min(head.find("\r\n", line), head.size());
      const std::string_view text = head.substr(line, line_end - line);
      if (lower(text).starts_with("content-disposition:")) name = header_parameter(text, "name");
      line = line_end + 2;
    }
    // A part without a name has no key to be stored under and is passed over. The 4 is the length
    // of the blank line's `\r\n\r\n` between head and value.
    if (!name.empty()) {
      fields.emplace_back(lower(name), std::string(part.substr(head_end + 4, end - head_end - 4)));
    }
    // body.size() - part.size() is where `part` begins in the body, `end` is the line break before
    // the next delimiter and 2 is that break's length, so `at` lands exactly on the next
    // `--boundary`.
    at = body.size() - part.size() + end + 2;
  }
  return refused("Malformed multipart/form-data body");
}

// Accepts any JSON value, arrays and plain strings included, because a webhook template can point
// into each; forms that need named fields go through json_object_body.
std::expected<json, FormError> json_body(const HttpRequest& request) {
  if (request.body.empty()) return refused("Request body is empty");
  // Measured on the raw text, before the parser builds a value of that depth.
  if (!json_nesting_within(request.body)) {
    return refused("Request body nests deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // The last argument turns exceptions off, so a syntax error shows up as a discarded value
  // instead of a throw.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return refused("Request body is not valid JSON");
  return body;
}

std::expected<json, FormError> json_object_body(const HttpRequest& request) {
  auto body = json_body(request);
  // An error from json_body passes through unchanged; the type is looked at only when there is a
  // body.
  if (body && !body->is_object()) return refused("Request body must be a JSON object");
  return body;
}

// `level` must lie from 1 to 5, as it indexes the array without a check; callers use kDefaultLevel
// or a value already mapped to that range. Level 4 gives severity warning, 5 gives critical and 1
// to 3 give info.
json controls_for_level(int level) {
  static constexpr std::array<const char*, 5> kSeverity = {"info", "info", "info", "warning",
                                                           "critical"};
  return {{"severity", kSeverity[static_cast<std::size_t>(level - 1)]}, {"level", level}};
}

// Severity words as monitoring tools write them.
int level_for_severity(std::string_view word) {
  // "high" counts as 5 here, while ntfy_priority maps the same word to 4, so the two functions
  // cannot stand in for each other. An unknown or empty word, and also "info", falls through to 3.
  static constexpr std::array<std::string_view, 9> kCritical = {
      "critical", "crit", "danger", "fatal", "error", "err", "high", "page", "emergency"};
  static constexpr std::array<std::string_view, 3> kWarning = {"warning", "warn", "medium"};
  const std::string key = lower(trimmed(word));
  if (std::find(kCritical.begin(), kCritical.end(), key) != kCritical.end()) return 5;
  if (std::find(kWarning.begin(), kWarning.end(), key) != kWarning.end()) return 4;
  return kDefaultLevel;
}

// Takes numbers and numbers written as text, since headers and form fields deliver text where JSON
// has a number. 5.0 gives 5, 5.5 gives nothing, and " -7 " gives -7.
std::optional<std::int64_t> integer(const json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number == static_cast<double>(static_cast<std::int64_t>(number)) && number > -1e15 &&
        number < 1e15) {
      return static_cast<std::int64_t>(number);
    }
  }
  if (!value.is_string()) return std::nullopt;
  std::string_view digits = trimmed(value.get_ref<const std::string&>());
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  // Nine digits at most keep std::stoll well inside its range, so it cannot throw. A plus sign, a
  // decimal point or a lone minus fails the digit test.
  if (digits.empty() || digits.size() > 9 ||
      !std::all_of(digits.begin(), digits.end(),
                   [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  const std::int64_t number = std::stoll(std::string(digits));
  return negative ? -number : number;
}

// ntfy's 1 to 5 or min, low, default, high, urgent and max.
std::optional<int> ntfy_priority(const json& value) {
  static constexpr std::array<std::pair<std::string_view, int>, 6> kNames = {
      {{"min", 1}, {"low", 2}, {"default", 3}, {"high", 4}, {"urgent", 5}, {"max", 5}}};
  if (value.is_string()) {
    // Text that matches no name is not refused yet: it goes on to integer(), so "4" from a header
    // works like the number 4 from JSON. "0" and "6" fall outside the range and give nothing.
    const std::string name = lower(trimmed(value.get_ref<const std::string&>()));
    for (const auto& [known, level] : kNames) {
      if (name == known) return level;
    }
  }
  const auto number = integer(value);
  if (number && *number >= 1 && *number <= 5) return static_cast<int>(*number);
  return std::nullopt;
}

// Gotify's 0 to 10 in five bands.
int level_for_gotify_priority(std::int64_t priority) {
  // Callers check 0 to 10 first. The bands are 0, 1 to 3, 4 to 7, 8 to 9 and 10, so priority 8
  // becomes level 4.
  if (priority == 0) return 1;
  if (priority <= 3) return 2;
  if (priority <= 7) return 3;
  if (priority <= 9) return 4;
  return 5;
}

// Refuses spaces, control characters and DEL anywhere in the URL, and a scheme with nothing behind
// it. The cast to unsigned char lets bytes above 0x7f pass, which as signed values would count as
// below 0x20.
bool is_url_with_scheme(std::string_view url, std::initializer_list<std::string_view> schemes) {
  const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
  const std::string start = lower(url.substr(0, 8));
  return plain && std::any_of(schemes.begin(), schemes.end(), [&](std::string_view scheme) {
           return start.starts_with(scheme) && url.size() > scheme.size();
         });
}

// Returns the URL exactly as given. A null or a number is refused like a bad URL, so callers test
// whether the field is present first.
std::expected<std::string, FormError> web_url(const json& value, std::string_view name) {
  if (value.is_string() &&
      is_url_with_scheme(value.get_ref<const std::string&>(), {"http://", "https://"})) {
    return value.get<std::string>();
  }
  return refused(std::string(name) + " must be an http:// or https:// URL");
}

// The stricter form, used for what becomes an icon or an attachment; links to click may also be
// plain http.
std::expected<std::string, FormError> https_url(const json& value, std::string_view name) {
  if (value.is_string() && is_url_with_scheme(value.get_ref<const std::string&>(), {"https://"})) {
    return value.get<std::string>();
  }
  return refused(std::string(name) + " must be an https:// URL");
}

// The last segment of a URL's path, decoded when it decodes to text.
std::string file_name_of(std::string_view url) {
  url = url.substr(0, std::min(url.find_first_of("?#"), url.size()));
  const std::size_t authority = url.find("://");
  if (authority != std::string_view::npos) url.remove_prefix(authority + 3);
  const std::size_t slash = url.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? "" : url.substr(slash + 1);
  const auto decoded = percent_decode(last);
  // When decoding fails or gives bytes that are not UTF-8, the segment is kept in its encoded
  // spelling, so the name stays valid text for JSON.
  if (decoded && !decoded->empty() && is_valid_utf8(*decoded)) return *decoded;
  return last.empty() ? "attachment" : std::string(last);
}

// --- ntfy-style actions ----------------------------------------------------

bool is_action_key(std::string_view key) {
  static constexpr std::array<std::string_view, 8> kKeys = {"action", "label", "url",    "method",
                                                            "body",   "clear", "intent", "value"};
  return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end() ||
         (key.starts_with("headers.") && key.size() > 8) ||
         (key.starts_with("extras.") && key.size() > 7);
}

// The short header form: `view, Open, https://…, clear=true; http, …`.
// Fields are split at commas and actions at semicolons; a value may be
// quoted with ' or " to hold either.
std::expected<json, FormError> parse_action_header(std::string_view text) {
  json actions = json::array();
  json action = json::object();
  std::vector<std::string> positional;
  const auto finish_action = [&]() -> std::expected<void, FormError> {
    static constexpr std::array<const char*, 3> kSlots = {"action", "label", "url"};
    std::size_t next = 0;
    for (const char* slot : kSlots) {
      if (!action.contains(slot) && next < positional.size()) action[slot] = positional[next++];
    }
    if (next < positional.size()) return refused("Invalid action: too many fields");
    // A semicolon at the end of the text or two in a row leave an empty action, which is dropped
    // instead of being refused.
    if (!action.empty()) actions.push_back(std::move(action));
    // `action` was moved from, so it needs a fresh object before the next action's fields arrive.
    action = json::object();
    positional.clear();
    return {};
  };
  std::size_t i = 0;
  const auto skip_spaces = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  const auto read_value = [&]() -> std::expected<std::string, FormError> {
    skip_spaces();
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      // The value ends at the next quote of the same kind, so the other kind, commas and
      // semicolons may stand inside it. There is no escape for the quote itself.
      const std::size_t close = text.find(text[i], i + 1);
      if (close == std::string_view::npos) return refused("Invalid action: unterminated quote");
      std::string value(text.substr(i + 1, close - i - 1));
      i = close + 1;
      skip_spaces();
      // After the closing quote only a separator or the end may follow; read_value thus leaves `i`
      // on ',' or ';' or at the end in both branches, which the main loop needs.
      if (i < text.size() && text[i] != ',' && text[i] != ';') {
        return refused("Invalid action: text after a quoted value");
      }
      return value;
    }
    const std::size_t end = std::min(text.find_first_of(",;", i), text.size());
    std::string value(trimmed(text.substr(i, end - i)));
    i = end;
    return value;
  };
  // The bound is `<=` because the last action is finished in a pass that ends at text.size(). A
  // text ending in a separator gets one more pass that reads an empty value.
  while (i <= text.size()) {
    skip_spaces();
    // Quotes are among the stops so that a '=' inside a quoted positional value, as in
    // `'label=x'`, is not taken for a key's.
    const std::size_t stop = std::min(text.find_first_of("=,;'\"", i), text.size());
    const std::string key(trimmed(text.substr(i, stop - i)));
    if (stop < text.size() && text[stop] == '=' && is_action_key(lower(key))) {
      i = stop + 1;
      auto value = read_value();
      if (!value) return std::unexpected(value.error());
      const std::string name = lower(key);
      // Of the accepted keys only `headers.` and `extras.` contain a dot. `headers.X-Token=a`
      // becomes the entry X-Token inside an object named headers.
      const std::size_t dot = name.find('.');
      if (dot != std::string::npos) {
        // Header names keep their case; only the prefix is a key.
        action[name.substr(0, dot)][key.substr(dot + 1)] = std::move(*value);
      } else {
        action[name] = std::move(*value);
      }
    } else {
      auto value = read_value();
      if (!value) return std::unexpected(value.error());
      // An empty field is left out and takes up no slot, so the fields after it move forward by
      // one.
      if (!value->empty()) positional.push_back(std::move(*value));
    }
    if (i >= text.size() || text[i] == ';') {
      if (auto done = finish_action(); !done) return std::unexpected(done.error());
    }
    // Steps over the comma or semicolon that `i` stands on.
    ++i;
  }
  return actions;
}

// ntfy actions (as parsed above or sent as JSON) in the shape the client
// draws: `view` opens a URL, `http` sends a request; the Android-only kinds
// are dropped.
std::expected<json, FormError> actions_data(const json& actions) {
  // Input from the short form and from JSON meets here, so nothing about the members' types can be
  // assumed. The limit counts the actions as sent, including those dropped below.
  if (!actions.is_array()) return refused("actions must be an array");
  if (actions.size() > kMaxActions) {
    return refused("At most " + std::to_string(kMaxActions) + " actions are allowed");
  }
  json out = json::array();
  for (const json& action : actions) {
    if (!action.is_object()) return refused("Each action must be an object");
    const json type = action.value("action", json());
    // An action that is missing or not a string becomes an empty kind, which ends in the refusal
    // for unknown types.
    const json kind = type.is_string() ? lower(type.get_ref<const std::string&>()) : "";
    const json label = action.value("label", json());
    // The label is checked before the kind, so a broadcast or copy action without one is still
    // refused rather than dropped.
    if (!label.is_string() || trimmed(label.get_ref<const std::string&>()).empty()) {
      return refused("Each action needs a label");
    }
    if (kind == "broadcast" || kind == "copy") continue;
    if (kind != "view" && kind != "http") {
      return refused("Unknown action type; view and http are supported");
    }
    auto url = web_url(action.value("url", json()), "An action's url");
    if (!url) return std::unexpected(url.error());
    if (kind == "view") {
      out.push_back({{"label", label}, {"kind", "view"}, {"url", *url}});
      continue;
    }
    // With nothing given the request is a POST with no headers and an empty body. A key that is
    // present with null keeps the null and is refused by the type checks below.
    const json method = action.value("method", json("POST"));
    const json headers = action.value("headers", json::object());
    const json body = action.value("body", json(""));
    // Letters alone are allowed, so a method cannot carry spaces or line breaks; it is stored in
    // upper case, `put` as PUT.
    if (!method.is_string() || method.get_ref<const std::string&>().empty() ||
        !std::all_of(method.get_ref<const std::string&>().begin(),
                     method.get_ref<const std::string&>().end(),
                     [](unsigned char c) { return std::isalpha(c); })) {
      return refused("An action's method must be an HTTP method");
    }
    if (!headers.is_object() || !std::all_of(headers.begin(), headers.end(),
                                             [](const json& value) { return value.is_string(); })) {
      return refused("An action's headers must map names to strings");
    }
    if (!body.is_string()) return refused("An action's body must be a string");
    std::string upper = method.get<std::string>();
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    out.push_back({{"label", label},
                   {"kind", "http"},
                   {"method", upper},
                   {"url", *url},
                   {"headers", headers},
                   {"body", body}});
  }
  return out;
}

// --- ntfy-style fields -----------------------------------------------------

struct NtfyField {
  // The key that from_ntfy_fields looks up; ntfy_request_fields stores the value under it
  // whichever spelling the sender used.
  const char* key;
  std::array<std::string_view, 6> names;  // header and query names; "" fills
};

// Names are tried from left to right, so the `x-` spelling wins over the short ones. They have to
// be in lower case, as header() and field() compare exactly.
constexpr std::array<NtfyField, 11> kNtfyFields = {{
    {"title", {"x-title", "title", "ti", "t"}},
    {"message", {"x-message", "message", "m"}},
    {"priority", {"x-priority", "priority", "prio", "p"}},
    {"tags", {"x-tags", "tags", "tag", "ta"}},
    {"click", {"x-click", "click"}},
    {"attach", {"x-attach", "attach", "a"}},
    {"filename", {"x-filename", "filename", "file", "f"}},
    {"icon", {"x-icon", "icon"}},
    {"markdown", {"x-markdown", "markdown", "md"}},
    {"actions", {"x-actions", "actions", "action"}},
    {"delay", {"x-delay", "delay", "x-at", "at", "x-in", "in"}},
}};

// Browsers send an HTTP `Priority` header of their own (`u=1, i`); it is
// no ntfy priority and is passed over.
bool is_transport_priority(std::string_view name, std::string_view value) {
  // `u=1, i` and a lone `i` are passed over, while `high` or `4` is kept. A word such as `soon`
  // has no '=' and is also kept, so the sender gets a refusal for it instead of a silent default.
  return (name == "priority" || name == "x-priority") && !ntfy_priority(json(value)) &&
         (value.find('=') != std::string_view::npos || trimmed(value) == "i");
}

const std::string* ntfy_value(const HttpRequest& request, const Fields& query,
                              const NtfyField& ntfy) {
  // Two full passes, headers first: a header `t` beats a query parameter `x-title`. A skipped
  // transport priority does not end the search, so `prio` or the query can still supply one.
  for (std::string_view name : ntfy.names) {
    if (name.empty()) continue;
    const std::string* value = header(request, name);
    if (value && !is_transport_priority(name, *value)) return value;
  }
  for (std::string_view name : ntfy.names) {
    // The array's unused places are empty, and a query such as `=x` has an empty name too; without
    // this skip it would match fields that have fewer than six names.
    if (name.empty()) continue;
    if (const std::string* value = field(query, name)) return value;
  }
  return nullptr;
}

// The ntfy fields given as headers or query parameters, as text; a header
// wins over a query parameter.
std::expected<json, FormError> ntfy_request_fields(const HttpRequest& request,
                                                   const Fields& query) {
  // A field that was not given stays absent, and publish_form_of relies on that: an empty object
  // means the request shows no sign of ntfy.
  json fields = json::object();
  for (const NtfyField& ntfy : kNtfyFields) {
    const std::string* value = ntfy_value(request, query, ntfy);
    if (!value) continue;
    // Header and decoded query bytes can be anything, and nlohmann's dump() throws on strings that
    // are not UTF-8, so they are refused before they enter a JSON value.
    if (!is_valid_utf8(*value)) return refused(std::string(ntfy.key) + " is not valid UTF-8");
    fields[ntfy.key] = *value;
  }
  // The content type counts as the markdown flag unless the flag was given, so an explicit
  // `markdown: no` stays in force.
  if (media_type(request) == "text/markdown" && !fields.contains("markdown")) {
    fields["markdown"] = true;
  }
  return fields;
}

// Missing, null and blank text all come back as an empty string, which callers take as not given.
// Only a value of another type is an error.
std::expected<std::string, FormError> text_field(const json& fields, const char* key) {
  const auto found = fields.find(key);
  if (found == fields.end() || found->is_null()) return std::string();
  if (!found->is_string()) return refused(std::string(key) + " must be a string");
  return std::string(trimmed(found->get_ref<const std::string&>()));
}

// Headers bring text and JSON brings booleans, so both are read. The number 1 counts as false,
// though the text "1" counts as true.
bool truthy(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (!value.is_string()) return false;
  const std::string text = lower(trimmed(value.get_ref<const std::string&>()));
  return text == "true" || text == "1" || text == "yes";
}

// One notification from ntfy's fields, as the JSON form names them.
std::expected<PublishedNotification, FormError> from_ntfy_fields(const json& fields) {
  PublishedNotification out;
  // The key's presence is enough, whatever its value: a message meant for later must not go out at
  // once.
  if (fields.contains("delay")) return refused("Delayed delivery is not supported");
  for (const char* key : {"title", "message"}) {
    auto text = text_field(fields, key);
    if (!text) return std::unexpected(text.error());
    // ntfy's message is stored as body. The comparison goes through string_view because two const
    // char pointers would be compared by address, not by text.
    if (!text->empty()) out.data[key == std::string_view("message") ? "body" : key] = *text;
  }
  int level = kDefaultLevel;
  if (const auto priority = fields.find("priority");
      priority != fields.end() && !priority->is_null()) {
    const auto parsed = ntfy_priority(*priority);
    if (!parsed) return refused("priority must be 1 to 5 or min, low, default, high, urgent, max");
    level = *parsed;
    // The level is kept in data only when the sender gave a priority; controls get one either way.
    out.data["priority"] = level;
  }
  out.controls = controls_for_level(level);

  if (const auto tags = fields.find("tags"); tags != fields.end() && !tags->is_null()) {
    json list = json::array();
    const auto add = [&](std::string_view tag) {
      if (!trimmed(tag).empty()) list.push_back(std::string(trimmed(tag)));
    };
    if (tags->is_string()) {
      std::string_view text = tags->get_ref<const std::string&>();
      // `a, b,,c` gives a, b and c: each round cuts off the text up to a comma, the rest after the
      // last one is added behind the loop, and blank tags are dropped.
      for (std::size_t comma; (comma = text.find(',')) != std::string_view::npos;) {
        add(text.substr(0, comma));
        text.remove_prefix(comma + 1);
      }
      add(text);
    } else if (tags->is_array() && std::all_of(tags->begin(), tags->end(),
                                               [](const json& tag) { return tag.is_string(); })) {
      for (const json& tag : *tags) add(tag.get_ref<const std::string&>());
    } else {
      return refused("tags must be a list of strings");
    }
    if (!list.empty()) out.data["tags"] = std::move(list);
  }
  if (fields.contains("click")) {
    auto click = web_url(fields["click"], "click");
    if (!click) return std::unexpected(click.error());
    out.data["click"] = *click;
  }
  if (fields.contains("icon")) {
    auto icon = https_url(fields["icon"], "icon");
    if (!icon) return std::unexpected(icon.error());
    out.data["icon"] = *icon;
  }
  // The name is read before attach so that a name without a URL can be refused: it suggests the
  // sender meant to upload the file itself.
  auto filename = text_field(fields, "filename");
  if (!filename) return std::unexpected(filename.error());
  if (fields.contains("attach")) {
    auto attach = https_url(fields["attach"], "attach");
    if (!attach) return std::unexpected(attach.error());
    // A given filename wins; otherwise the name comes from the last segment of the URL.
    out.attachments.push_back(
        {{"url", *attach}, {"name", filename->empty() ? file_name_of(*attach) : *filename}});
  } else if (!filename->empty()) {
    return refused("Files are not accepted; give the file's https:// URL as attach");
  }
  if (fields.contains("markdown") && truthy(fields["markdown"])) out.data["markdown"] = true;
  if (const auto actions = fields.find("actions"); actions != fields.end() && !actions->is_null()) {
    json parsed = *actions;
    if (actions->is_string()) {
      const std::string_view text = trimmed(actions->get_ref<const std::string&>());
      // A leading bracket tells the JSON array from the short form. Too deep nesting gives a null
      // here and thus the same refusal as a syntax error.
      if (text.starts_with('[')) {
        parsed = json_nesting_within(text) ? json::parse(text, nullptr, false) : json();
        if (parsed.is_discarded() || parsed.is_null()) return refused("actions is not valid JSON");
      } else {
        auto short_form = parse_action_header(text);
        if (!short_form) return std::unexpected(short_form.error());
        parsed = std::move(*short_form);
      }
    }
    auto mapped = actions_data(parsed);
    if (!mapped) return std::unexpected(mapped.error());
    // The list can end up empty when it held only broadcast or copy actions; data then gets no
    // actions key.
    if (!mapped->empty()) out.data["actions"] = std::move(*mapped);
  }
  // Tags, a click URL or actions do not make a notification by themselves: without a title, a body
  // or an attachment it is refused.
  if (!out.data.contains("title") && !out.data.contains("body")) {
    if (out.attachments.empty()) return refused("The message is empty");
    // A file alone is announced by its name.
    out.data["body"] = out.attachments[0]["name"];
  }
  return out;
}

std::expected<PublishedNotification, FormError> read_ntfy(const HttpRequest& request,
                                                          const Fields& query) {
  auto fields = ntfy_request_fields(request, query);
  if (!fields) return std::unexpected(fields.error());
  // An empty body is allowed, as the message may come as a header or parameter, or an attachment
  // may stand alone. from_ntfy_fields decides whether anything remains to send.
  if (!request.body.empty()) {
    if (!is_valid_utf8(request.body)) {
      return refused(
          "The message is not UTF-8 text; files are not accepted, give an https:// link as "
          "attach");
    }
    if (fields->contains("message")) {
      return refused("Give the message in the body or as the message parameter, not both");
    }
    (*fields)["message"] = request.body;
  }
  // The whole request body becomes the message and is trimmed with the other text fields.
  return from_ntfy_fields(*fields);
}

std::expected<PublishedNotification, FormError> read_ntfy_json(const HttpRequest& request,
                                                               const Fields& query) {
  auto body = json_object_body(request);
  if (!body) return std::unexpected(body.error());
  auto fields = ntfy_request_fields(request, query);
  if (!fields) return std::unexpected(fields.error());
  // Some publishers put part of the message in headers beside the JSON.
  for (auto& [key, value] : fields->items()) {
    // The JSON's own keys win, even when their value is null; headers and query parameters only
    // fill what it leaves out.
    if (!body->contains(key)) (*body)[key] = std::move(value);
  }
  return from_ntfy_fields(*body);
}

// --- Gotify-style ----------------------------------------------------------

// What a JSON pointer finds, where it finds anything but null.
std::optional<json> pointed(const json& document, const std::optional<std::string>& pointer) {
  // No pointer, a path that leads nowhere, a null at its end and an exception from the library all
  // give the same answer, so callers have one case for "not there". The result is a copy and
  // outlives later changes to the document.
  if (!pointer) return std::nullopt;
  try {
    const json::json_pointer where(*pointer);
    if (!document.contains(where)) return std::nullopt;
    const json& found = document.at(where);
    if (found.is_null()) return std::nullopt;
    return found;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::expected<json, FormError> gotify_fields(const HttpRequest& request) {
  const std::string media = media_type(request);
  if (media != "application/x-www-form-urlencoded" && media != "multipart/form-data") {
    return json_object_body(request);
  }
  // Both encodings end in the same list of lowered names and text values, which then becomes an
  // object so that read_gotify need not know how the fields arrived.
  auto fields =
      media == "multipart/form-data" ? multipart_fields(request) : url_fields(request.body);
  if (!fields) return std::unexpected(fields.error());
  json out = json::object();
  for (auto& [name, value] : *fields) {
    // The name is not echoed: a refusal is JSON text, and this is not.
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) {
      return refused("A form field is not valid UTF-8");
    }
    // The first of several equal fields wins, as field() does for query parameters.
    if (!out.contains(name)) out[name] = std::move(value);
  }
  return out;
}

std::expected<PublishedNotification, FormError> read_gotify(const HttpRequest& request) {
  auto fields = gotify_fields(request);
  if (!fields) return std::unexpected(fields.error());
  PublishedNotification out;
  for (const char* key : {"title", "message"}) {
    auto text = text_field(*fields, key);
    if (!text) return std::unexpected(text.error());
    if (!text->empty()) out.data[key == std::string_view("message") ? "body" : key] = *text;
  }
  if (!out.data.contains("body")) return refused("message is required");
  int level = kDefaultLevel;
  if (const auto priority = fields->find("priority");
      priority != fields->end() && !priority->is_null()) {
    const auto number = integer(*priority);
    // A priority that cannot be read is refused rather than replaced by the default; null and a
    // missing key do give the default.
    if (!number || *number < 0 || *number > 10) {
      return refused("priority must be a whole number from 0 to 10");
    }
    level = level_for_gotify_priority(*number);
    // data keeps the sender's own number while controls get the mapped level: priority 8 stays 8
    // here and gives level 4. publish_form_answer returns the stored number to Gotify clients.
    out.data["priority"] = *number;
  }
  out.controls = controls_for_level(level);

  // A form field is text, so extras sent in a url-encoded or multipart form are refused by the
  // next check; JSON can carry them as an object.
  const json extras = fields->value("extras", json::object());
  if (!extras.is_object()) return refused("extras must be an object");
  if (pointed(extras, "/client::display/contentType") == json("text/markdown")) {
    out.data["markdown"] = true;
  }
  // Without this entry the notification has no click, but an entry that is no web URL refuses the
  // whole publish.
  if (const auto click = pointed(extras, "/client::notification/click/url")) {
    auto url = web_url(*click, "extras client::notification click.url");
    if (!url) return std::unexpected(url.error());
    out.data["click"] = *url;
  }
  if (const auto image = pointed(extras, "/client::notification/bigImageUrl")) {
    auto url = https_url(*image, "extras client::notification bigImageUrl");
    if (!url) return std::unexpected(url.error());
    out.attachments.push_back({{"url", *url}, {"name", file_name_of(*url)}});
  }
  return out;
}

// --- Alertmanager ----------------------------------------------------------

std::string text_at(const json& object, const char* key) {
  // Whatever is not a string in an object becomes an empty string, so callers can chain fallbacks
  // without checking types themselves.
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string()
             ? std::string(trimmed(found->get_ref<const std::string&>()))
             : std::string();
}

// Describes an alert that has neither a summary nor a description. nlohmann's objects iterate in
// key order, so the result does not depend on how the sender ordered them: `alertname=Down,
// severity=page`.
std::string label_pairs(const json& labels) {
  std::string out;
  if (!labels.is_object()) return out;
  for (const auto& [name, value] : labels.items()) {
    if (!value.is_string()) continue;
    out += (out.empty() ? "" : ", ") + name + "=" + value.get<std::string>();
  }
  return out;
}

std::expected<PublishedNotification, FormError> read_alertmanager(const HttpRequest& request) {
  auto parsed = json_object_body(request);
  if (!parsed) return std::unexpected(parsed.error());
  const json& body = *parsed;
  // Alertmanager writes version 4; Grafana's webhook sends the same shape as 1.
  if (const auto version = body.find("version");
      version != body.end() && *version != "4" && *version != "1") {
    return refused("Only Alertmanager webhook payloads of version 4 are understood");
  }
  const std::string status = text_at(body, "status");
  if (status != "firing" && status != "resolved") {
    return refused("status must be firing or resolved");
  }
  const json alerts = body.value("alerts", json());
  if (!alerts.is_array() || !std::all_of(alerts.begin(), alerts.end(),
                                         [](const json& alert) { return alert.is_object(); })) {
    return refused("alerts must be a list of objects");
  }
  const json common_labels = body.value("commonLabels", json::object());
  const json common_annotations = body.value("commonAnnotations", json::object());
  const json group_labels = body.value("groupLabels", json::object());

  // The title's name is the first that is not empty of the common summary, the common alertname,
  // the group's alertname, the first alert's alertname and the word Alert.
  std::string name = text_at(common_annotations, "summary");
  for (const json* labels : {&common_labels, &group_labels}) {
    if (name.empty()) name = text_at(*labels, "alertname");
  }
  if (name.empty() && !alerts.empty())
    name = text_at(alerts[0].value("labels", json()), "alertname");
  if (name.empty()) name = "Alert";

  std::size_t firing = 0;
  int level = kDefaultLevel;
  json compact = json::array();
  std::string lines;
  for (const json& alert : alerts) {
    const json labels = alert.value("labels", json::object());
    const json annotations = alert.value("annotations", json::object());
    const std::string alert_status = text_at(alert, "status");
    // An alert without a status counts as firing, as only "resolved" excludes it.
    if (alert_status != "resolved") {
      ++firing;
      const std::string severity = text_at(labels, "severity");
      // The level starts at 3 and can only rise here: one alert with warning and one with critical
      // give 5. Resolved alerts have no say.
      if (!severity.empty()) level = std::max(level, level_for_severity(severity));
    }
    json one{{"status", alert_status}, {"labels", labels}, {"annotations", annotations}};
    for (auto [from, to] : {std::pair{"startsAt", "starts_at"}, std::pair{"endsAt", "ends_at"},
                            std::pair{"fingerprint", "fingerprint"}}) {
      // A firing alert's end is a placeholder, not a time.
      if (alert_status != "resolved" && to == std::string_view("ends_at")) continue;
      if (const std::string value = text_at(alert, from); !value.empty()) one[to] = value;
    }
    compact.push_back(std::move(one));
    // The alert has just been added, so the tenth still gets its line. compact itself keeps
    // growing past that.
    if (compact.size() <= kAlertLinesInBody) {
      std::string line = text_at(annotations, "summary");
      if (line.empty()) line = text_at(annotations, "description");
      if (line.empty()) line = label_pairs(labels);
      lines += (lines.empty() ? "" : "\n") + (alerts.size() > 1 ? "- " + line : line);
    }
  }
  // Twelve alerts give ten lines and "… and 2 more".
  if (alerts.size() > kAlertLinesInBody) {
    lines += "\n… and " + std::to_string(alerts.size() - kAlertLinesInBody) + " more";
  }
  // A severity common to the group replaces the highest one found above, and may also lower it.
  if (const std::string severity = text_at(common_labels, "severity"); !severity.empty()) {
    level = level_for_severity(severity);
  }
  // Comes last so that the end of a critical alert is delivered at level 3 whatever severity its
  // labels carry.
  if (status == "resolved") level = kDefaultLevel;

  std::string description = text_at(common_annotations, "description");
  PublishedNotification out;
  // The title counts the alerts found firing in this payload, as in `[FIRING:2] Down`. A common
  // description takes the place of the per-alert lines, which stay available through alerts.
  out.data = {{"title", (status == "firing" ? "[FIRING:" + std::to_string(firing) + "] "
                                            : std::string("[RESOLVED] ")) +
                            name},
              {"body", description.empty() ? lines : description},
              {"status", status},
              {"alerts", std::move(compact)}};
  for (auto [from, to] : {std::pair{"groupKey", "group_key"}, std::pair{"receiver", "receiver"}}) {
    if (const std::string value = text_at(body, from); !value.empty()) out.data[to] = value;
  }
  // Alerts that the sender cut from its list are not part of the firing count, so their number is
  // kept in a field of its own when it is above zero.
  if (const auto truncated = integer(body.value("truncatedAlerts", json()));
      truncated && *truncated > 0) {
    out.data["truncated_alerts"] = *truncated;
  }
  // An address that is unfit for a link is left out quietly; unlike ntfy's click field it does not
  // cost the notification.
  if (const std::string external = text_at(body, "externalURL");
      is_url_with_scheme(external, {"http://", "https://"})) {
    out.data["click"] = external;
  }
  out.controls = controls_for_level(level);
  return out;
}

// --- generic webhook -------------------------------------------------------

std::expected<PublishedNotification, FormError> read_webhook(const HttpRequest& request,
                                                             const WebhookTemplate& mapping) {
  auto body = json_body(request);
  if (!body) return std::unexpected(body.error());
  PublishedNotification out;
  for (auto [key, pointer] :
       {std::pair{"title", &mapping.title}, std::pair{"body", &mapping.body}}) {
    const auto found = pointed(*body, *pointer);
    if (!found) continue;
    // A value that is not a string is written as its JSON text, so a number 42 gives the title
    // "42" and an object its compact JSON.
    std::string text = found->is_string() ? found->get<std::string>() : found->dump();
    if (!trimmed(text).empty()) out.data[key] = std::string(trimmed(text));
  }
  // Has to run before payload is added, since after that data would no longer be empty. The
  // message names both pointers so the sender can compare them with the JSON.
  if (out.data.empty()) {
    return refused(
        "The channel's webhook template finds neither a title nor a body in this JSON (title "
        "at " +
        mapping.title.value_or("(none)") + ", body at " + mapping.body.value_or("(none)") + ")");
  }
  int level = kDefaultLevel;
  if (const auto severity = pointed(*body, mapping.severity)) {
    // Text is read as a severity word and a number as a level from 1 to 5, so 5 gives level 5 but
    // the text "5" gives the default. A number outside the range keeps the default as well.
    if (severity->is_string()) {
      level = level_for_severity(severity->get_ref<const std::string&>());
    } else if (const auto number = ntfy_priority(*severity)) {
      level = *number;
    }
  }
  out.controls = controls_for_level(level);
  // The body is moved away here, so the pointers must have been followed before; pointed()
  // returned copies, which stay valid.
  out.data["payload"] = std::move(*body);
  return out;
}

std::string iso_time(std::int64_t epoch_ms) {
  const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  // strftime returns the length it wrote without the final zero, which is where snprintf appends
  // the milliseconds: 1005 gives second 1 and the ending `.005Z`.
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(epoch_ms % 1000));
  return text;
}

}  // namespace

// Returns nothing for a request that is none of these forms, PUT to /message included. The path
// must start with '/', as its first character is dropped unseen. Path and method decide first; the
// body is parsed only when they and the headers leave the choice open.
std::optional<PublishForm> publish_form_of(const HttpRequest& request, std::string_view path,
                                           std::string_view query) {
  const bool post = request.method == "POST";
  if (!post && request.method != "PUT") return std::nullopt;
  if (path == "/") return PublishForm::ntfy_json;
  if (path == "/message") return post ? std::optional(PublishForm::gotify) : std::nullopt;
  std::string_view rest = path.substr(1);
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // The suffix is everything behind the first slash, so `/key/a/webhook` gives `a/webhook` and
  // matches neither form.
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    const std::string_view suffix = rest.substr(slash + 1);
    if (suffix == "alertmanager") return PublishForm::alertmanager;
    if (suffix == "webhook") return PublishForm::webhook;
    return std::nullopt;
  }
  if (!post) return PublishForm::ntfy;
  // A POST to a publish URL is our own form unless it carries ntfy's
  // headers or parameters, or a body our form cannot read (what `curl -d
  // text` sends).
  auto fields = url_fields(query);
  // A query that cannot be decoded is passed over here, since it says nothing about the form.
  if (fields) {
    auto given = ntfy_request_fields(request, *fields);
    // Fields that fail their check still mark the request as ntfy's; read_publish_form then meets
    // the same error and reports it to the sender.
    if (!given || !given->empty()) return PublishForm::ntfy;
  }
  const std::string media = media_type(request);
  if (media == "application/json" || media == "text/plain" || request.body.empty()) {
    return std::nullopt;
  }
  // Malformed JSON comes back as a discarded value, which is no object, so such a body is taken as
  // ntfy's plain message.
  const bool object =
      json_nesting_within(request.body) && json::parse(request.body, nullptr, false).is_object();
  return object ? std::nullopt : std::optional(PublishForm::ntfy);
}

std::expected<std::string, FormError> publish_key_of(PublishForm form, const HttpRequest& request,
                                                     std::string_view path,
                                                     std::string_view query) {
  switch (form) {
    case PublishForm::ntfy_json: {
      // The key is inside the body in this form, so the JSON is parsed here and once more in
      // read_ntfy_json after the channel is known.
      auto body = json_object_body(request);
      if (!body) return std::unexpected(body.error());
      const json topic = body->value("topic", json());
      if (!topic.is_string()) return refused("topic must be the publish key");
      return topic.get<std::string>();
    }
    case PublishForm::gotify: {
      // The header wins over Authorization, and both win over the token parameter. A query with
      // broken encoding therefore matters only when neither header gave a key.
      if (const std::string* key = header(request, "x-gotify-key"))
        return std::string(trimmed(*key));
      if (const std::string* authorization = header(request, "authorization")) {
        const std::string_view value = trimmed(*authorization);
        if (lower(value.substr(0, 7)) == "bearer ") return std::string(trimmed(value.substr(7)));
      }
      auto fields = url_fields(query);
      if (!fields) return std::unexpected(fields.error());
      if (const std::string* token = field(*fields, "token")) return *token;
      return refused(
          "Give the publish key as the token parameter, X-Gotify-Key or Authorization: Bearer",
          401);
    }
    case PublishForm::ntfy:
    case PublishForm::alertmanager:
    case PublishForm::webhook:
      break;
  }
  // The other forms carry the key as the first path segment: `/abc/webhook` and `/abc` both give
  // abc. Whether such a key exists is for the channel lookup to find out.
  const std::string_view rest = path.substr(1);
  return std::string(rest.substr(0, rest.find('/')));
}

// Used both for what the operator sends and for what the store returns. A discarded value from a
// failed parse is no object either and is refused in the first line.
std::expected<WebhookTemplate, std::string> read_webhook_template(const json& value) {
  if (!value.is_object()) return std::unexpected("The template must be a JSON object");
  // The three members are cleared by name, so a key that the template leaves out stays without a
  // pointer and does not pick up a default of the struct.
  WebhookTemplate mapping{std::nullopt, std::nullopt, std::nullopt};
  for (const auto& [key, pointer] : value.items()) {
    std::optional<std::string>* slot = key == "title"      ? &mapping.title
                                       : key == "body"     ? &mapping.body
                                       : key == "severity" ? &mapping.severity
                                                           : nullptr;
    if (!slot) return std::unexpected("Unknown template key " + key);
    // Null means the same as leaving the key out, which lets the output of webhook_template_json
    // be read back.
    if (pointer.is_null()) continue;
    if (!pointer.is_string() || pointer.get_ref<const std::string&>().size() > kMaxPointerLength) {
      return std::unexpected(key + " must be a JSON pointer such as /alert/title");
    }
    try {
      // Built only for its constructor, which throws on bad syntax; a wrong pointer is thus
      // reported when it is set and not at the first publish.
      json::json_pointer check(pointer.get<std::string>());
    } catch (const json::exception&) {
      return std::unexpected(key + " is not a valid JSON pointer");
    }
    *slot = pointer.get<std::string>();
  }
  // Severity alone is not enough, as read_webhook refuses a payload in which it finds neither
  // title nor body.
  if (!mapping.title && !mapping.body) {
    return std::unexpected("The template needs a title or a body pointer");
  }
  return mapping;
}

// Writes all three keys, with null for an unset pointer, so a client can see which ones the
// template leaves open.
json webhook_template_json(const WebhookTemplate& mapping) {
  json out = json::object();
  for (auto [key, pointer] : {std::pair{"title", &mapping.title}, std::pair{"body", &mapping.body},
                              std::pair{"severity", &mapping.severity}}) {
    out[key] = *pointer ? json(**pointer) : json();
  }
  return out;
}

// `query` matters to the two ntfy forms alone and `webhook_template` to the webhook form alone;
// the others ignore them.
std::expected<PublishedNotification, FormError> read_publish_form(
    PublishForm form, const HttpRequest& request, std::string_view query,
    const WebhookTemplate& webhook_template) {
  switch (form) {
    case PublishForm::ntfy:
    case PublishForm::ntfy_json: {
      auto fields = url_fields(query);
      if (!fields) return std::unexpected(fields.error());
      return form == PublishForm::ntfy ? read_ntfy(request, *fields)
                                       : read_ntfy_json(request, *fields);
    }
    case PublishForm::gotify:
      return read_gotify(request);
    case PublishForm::alertmanager:
      return read_alertmanager(request);
    case PublishForm::webhook:
      return read_webhook(request, webhook_template);
  }
  return refused("Unknown publish form");
}

json publish_form_answer(PublishForm form, const Notification& stored) {
  switch (form) {
    case PublishForm::ntfy:
    case PublishForm::ntfy_json:
      // ntfy's time is in whole seconds, so the stored milliseconds are divided.
      return {{"id", stored.notification_id},
              {"time", stored.created_at_ms / 1000},
              {"event", "message"}};
    case PublishForm::gotify: {
      // Gotify's ids are numbers; ours are 16 hex digits and fit in one.
      json answer{{"id", std::stoull(stored.notification_id, nullptr, 16)},
                  {"date", iso_time(stored.created_at_ms)}};
      // Title and priority are returned only if they were stored. The priority is the sender's own
      // 0 to 10, not the level.
      for (const char* key : {"title", "priority"}) {
        if (stored.data.contains(key)) answer[key] = stored.data[key];
      }
      answer["message"] = stored.data.value("body", "");
      return answer;
    }
    case PublishForm::alertmanager:
    case PublishForm::webhook:
      break;
  }
  return json::object();
}

// --- the Api's side --------------------------------------------------------

namespace {

// Answers are marked no-store so that caches do not keep them.
ApiOutcome reply(int status, const json& body) {
  ApiOutcome outcome;
  outcome.response = HttpResponse{
      status, "application/json; charset=utf-8", body.dump(), {{"Cache-Control", "no-store"}}};
  return outcome;
}

ApiOutcome refusal(int status, std::string_view message) {
  return reply(status, {{"ok", false}, {"error", message}});
}

// The sender sees a general text, while the store's own message goes into internal_error and stays
// out of the response.
ApiOutcome store_fault(std::string message) {
  ApiOutcome outcome = refusal(500, "Internal server error");
  outcome.internal_error = std::move(message);
  return outcome;
}

// The channel's own template; nothing when it has none.
std::expected<std::optional<WebhookTemplate>, std::string> stored_template(
    Store& store, const std::string& channel_code) {
  // Three outcomes have to be kept apart: an error from the store, a channel without a template,
  // and a template that is there. One that no longer parses counts as an error, not as absent, so
  // it does not quietly turn into the default.
  auto stored = store.webhook_template(channel_code);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::nullopt;
  auto mapping = read_webhook_template(json::parse(**stored, nullptr, false));
  if (!mapping)
    return std::unexpected("the stored webhook template is damaged: " + mapping.error());
  return std::move(*mapping);
}

}  // namespace

// The channel is settled before the form is read, so an unknown key is refused whatever the rest
// of the message looks like. Only the ntfy JSON form needs its body earlier, to find the key.
ApiOutcome Api::publish_in_form(const HttpRequest& request, PublishForm form,
                                const std::string& path, std::string_view query) {
  auto key = publish_key_of(form, request, path, query);
  if (!key) return refusal(key.error().status, key.error().message);
  auto channel = channel_for_publish_key(request, *key);
  if (!channel) {
    // Gotify-style publishers know a refused token as 401.
    int& status = channel.error().response.status;
    if (form == PublishForm::gotify && status / 100 == 4) status = 401;
    return std::move(channel.error());
  }
  // Stays at the struct's defaults when the channel has no template of its own; other forms pass
  // it on unused.
  WebhookTemplate mapping;
  if (form == PublishForm::webhook) {
    auto stored = stored_template(store_, channel->channel_code);
    if (!stored) return store_fault(stored.error());
    if (*stored) mapping = std::move(**stored);
  }
  auto published = read_publish_form(form, request, query, mapping);
  if (!published) return refusal(published.error().status, published.error().message);
  // The answer is built from the stored notification because it needs the id and time that come
  // with storing. The lambda keeps its own copy of `form`.
  return store_and_deliver(*channel, std::move(*published), [form](const Notification& stored) {
    return publish_form_answer(form, stored);
  });
}

// The operator sets where a channel's generic webhook finds its fields:
// `/api/channels/<channel code>/webhook-template`, like channel creation
// only from this machine and never from a web page.
ApiOutcome Api::webhook_template(const HttpRequest& request, const std::string& path) {
  static constexpr std::string_view kPrefix = "/api/channels/";
  static constexpr std::string_view kSuffix = "/webhook-template";
  // Comes first, so a caller who is not allowed here learns nothing about which channels exist.
  if (auto refused = refuse_operator(request)) return std::move(*refused);
  // The size test refuses an empty code, and also a path in which prefix and suffix share one
  // slash, where the subtraction below would wrap around. The prefix enters by its length alone,
  // so the caller must send only paths that begin with it.
  if (!path.ends_with(kSuffix) || path.size() <= kPrefix.size() + kSuffix.size()) {
    return refusal(404, "Not found");
  }
  const auto code = normalize_channel_code(
      std::string_view(path).substr(kPrefix.size(), path.size() - kPrefix.size() - kSuffix.size()));
  if (!code) return refusal(404, "Unknown channel");
  auto channel = store_.find_channel(*code);
  if (!channel) return store_fault(channel.error());
  if (!*channel) return refusal(404, "Unknown channel");

  const auto answer = [&](const WebhookTemplate& mapping, bool is_default) {
    return reply(200, {{"ok", true},
                       {"channel_code", *code},
                       {"template", webhook_template_json(mapping)},
                       {"default", is_default}});
  };
  if (request.method == "GET") {
    auto stored = stored_template(store_, *code);
    if (!stored) return store_fault(stored.error());
    // With nothing stored the defaults are shown and `default` is true, so the operator sees what
    // webhook publishes will use.
    return answer(stored->value_or(WebhookTemplate{}), !*stored);
  }
  if (request.method == "DELETE") {
    if (auto removed = store_.set_webhook_template(*code, std::nullopt); !removed) {
      return store_fault(removed.error());
    }
    return answer(WebhookTemplate{}, true);
  }
  if (request.method != "POST" && request.method != "PUT") {
    return method_not_allowed("GET, POST, PUT, DELETE");
  }
  auto body = json_body(request);
  if (!body) return refusal(body.error().status, body.error().message);
  auto mapping = read_webhook_template(*body);
  if (!mapping) return refusal(400, mapping.error());
  // What is stored is the checked template written out afresh with its three keys, not the
  // request's text. stored_template can therefore read it back with the same function.
  if (auto stored = store_.set_webhook_template(*code, webhook_template_json(*mapping).dump());
      !stored) {
    return store_fault(stored.error());
  }
  return answer(*mapping, false);
}

}  // namespace zorvi::service
