/*
 * Turns the text of a release manifest into the Release for one target, or into an error text that
 * can be shown as it is. parse_manifest reads the shared members first and then the target's own
 * entry, taking each text through optional_text or required_text. A download address must also
 * pass is_release_address, which has curl split the address and judges the parts. Nothing is kept
 * between calls.
 */
#include "update/manifest.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

namespace zorvi::update {
namespace {

using nlohmann::json;

std::unexpected<std::string> failure(std::string text) {
  return std::unexpected("The release manifest " + std::move(text));
}

// A text member; nullopt when absent or null, an error when of another type.
platform::Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>{};
  if (!found->is_string()) return failure(std::string("has a \"") + key + "\" that is not text");
  return std::optional<std::string>{found->get<std::string>()};
}

// An empty text counts as missing, so a caller that gets a value has at least one character.
// `where` ends the error: " for linux-x86_64" gives: has no "url" for linux-x86_64.
platform::Result<std::string> required_text(const json& object, const char* key,
                                            std::string_view where) {
  auto value = optional_text(object, key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->empty()) {
    return failure("has no \"" + std::string(key) + "\"" + std::string(where));
  }
  return std::move(**value);
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// curl hands out its own allocation, so the text is copied and then released with curl_free. A
// part the address does not have comes back as nullopt, which is how the check for a user name
// works.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::string value(raw);
  curl_free(raw);
  return value;
}

bool is_loopback_host(std::string_view host) {
  // curl keeps the brackets around an IPv6 host, so they belong to the comparison.
  if (host == "localhost" || host == "[::1]") return true;
  // Anything in 127.0.0.0/8, written as four decimal numbers.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::size_t digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0 || digits > 3) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0 && digits <= 3;
}

}  // namespace

bool is_release_address(std::string_view text) {
  UrlHandle url(curl_url(), curl_url_cleanup);
  // Without flags curl does not guess a scheme, so an address lacking one is refused here.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return false;
  // Credentials in an address would be sent wherever it points.
  if (url_part(url.get(), CURLUPART_USER)) return false;
  if (*scheme == "https") return true;
  return *scheme == "http" && is_loopback_host(*host);
}

platform::Result<Release> parse_manifest(std::string_view text, std::string_view target) {
  // The last argument turns exceptions off; broken JSON comes back as a discarded value instead.
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return failure("is not JSON");
  if (!manifest.is_object()) return failure("is not a JSON object");

  Release release;
  auto version = required_text(manifest, "version", "");
  if (!version) return std::unexpected(version.error());
  release.version = std::move(*version);
  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  release.pub_date = std::move(*pub_date);

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return failure("has no platforms");
  // Only this target's entry is read, so a faulty entry for another platform does not matter.
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object()) {
    return failure("has no release for " + std::string(target));
  }
  const std::string where = " for " + std::string(target);
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  if (!is_release_address(*url)) {
    return failure("names a download address that is not HTTPS: " + *url);
  }
  release.url = std::move(*url);
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  release.signature = std::move(*signature);
  return release;
}

}  // namespace zorvi::update
