/*
 * Turns publish keys, channel codes and short codes from one form into another and makes new
 * random ones. A publish key is hashed to give its channel code, which format_subscribe_code
 * spells out for people and normalize_channel_code reads back into the same lowercase form;
 * parse_short_code and format_short_code do likewise for nine digits. The functions share no
 * state, and the parsers and random makers report failure as nullopt.
 */
#include "identity.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>

namespace zorvi::service {
namespace {

bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Draws `count` characters uniformly from `alphabet`; bytes that would bias
// the modulo are thrown away rather than folded in.
std::optional<std::string> random_from_alphabet(std::string_view alphabet, std::size_t count) {
  // The largest multiple of the alphabet's length that fits in 256: for 36 characters 256 % 36 is
  // 4, so bytes 0 to 251 are used and 252 to 255 skipped, which gives each character exactly seven
  // byte values. The alphabet must hold 1 to 256 characters.
  const unsigned usable = 256 - (256 % alphabet.size());
  std::string out;
  out.reserve(count);
  std::array<unsigned char, 64> pool{};
  while (out.size() < count) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) return std::nullopt;
    for (unsigned char byte : pool) {
      if (byte >= usable) continue;
      out.push_back(alphabet[byte % alphabet.size()]);
      if (out.size() == count) break;
    }
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(digest.size() * 2);
  for (unsigned char byte : digest) {
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
  return out;
}

bool is_publish_key(std::string_view text) {
  if (text.size() < kMinPublishKeyLength || text.size() > kMaxPublishKeyLength) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || is_digit(c))) return false;
  }
  return true;
}

std::string channel_code_for_publish_key(std::string_view publish_key) {
  return sha256_hex(publish_key).substr(0, kChannelCodeLength);
}

std::optional<std::string> normalize_channel_code(std::string_view text) {
  std::string code;
  for (char c : trim(text)) {
    if (c == '-' || is_ascii_space(c)) continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The size is tested before the push, so a 33rd hex digit fails here at once; too few digits
    // are caught after the loop.
    if (!is_lower_hex(c) || code.size() == kChannelCodeLength) return std::nullopt;
    code.push_back(c);
  }
  if (code.size() != kChannelCodeLength) return std::nullopt;
  return code;
}

std::string format_subscribe_code(std::string_view channel_code) {
  std::string out;
  out.reserve(channel_code.size() + channel_code.size() / 4);
  for (std::size_t i = 0; i < channel_code.size(); ++i) {
    // A 32-character code gets seven hyphens, 39 characters in all, within the 40 reserved.
    if (i > 0 && i % 4 == 0) out.push_back('-');
    const char c = channel_code[i];
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

std::optional<std::string> parse_short_code(std::string_view text) {
  text = trim(text);
  std::string digits;
  std::size_t i = 0;
  for (int group = 0; group < 3; ++group) {
    // At most one separator is skipped, and only before the second and third group: 123-456 789
    // parses, while 123--456789 fails because the second hyphen is not a digit.
    if (group > 0 && i < text.size() && (text[i] == '-' || is_ascii_space(text[i]))) ++i;
    for (int k = 0; k < 3; ++k, ++i) {
      if (i >= text.size() || !is_digit(text[i])) return std::nullopt;
      digits.push_back(text[i]);
    }
  }
  if (i != text.size()) return std::nullopt;
  return digits;
}

// Needs at least six characters, since substr throws when its start lies past the end.
std::string format_short_code(std::string_view nine_digits) {
  std::string out;
  out.reserve(11);
  out.append(nine_digits.substr(0, 3)).push_back('-');
  out.append(nine_digits.substr(3, 3)).push_back('-');
  out.append(nine_digits.substr(6, 3));
  return out;
}

std::optional<std::string> random_publish_key() {
  return random_from_alphabet("abcdefghijklmnopqrstuvwxyz0123456789", kGeneratedPublishKeyLength);
}

std::optional<std::string> random_short_code() {
  return random_from_alphabet("0123456789", 9);
}

}  // namespace zorvi::service
