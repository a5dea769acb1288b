// How channels are named: publish keys, the channel codes derived from them,
// and the nine-digit short codes people type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorvi::service {

inline constexpr std::size_t kChannelCodeLength = 32;
inline constexpr std::size_t kMinPublishKeyLength = 32;
inline constexpr std::size_t kMaxPublishKeyLength = 256;
inline constexpr std::size_t kGeneratedPublishKeyLength = 48;

// Lowercase hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// 32 to 256 characters of a-z and 0-9.
bool is_publish_key(std::string_view text);

// The first 32 characters of the hex SHA-256 of the key: the same rule the
// client applies to a pasted publish key, so both ends agree on the channel.
std::string channel_code_for_publish_key(std::string_view publish_key);

// Accepts the spellings a client may send (upper case, hyphen or white-space
// separated groups) and gives the 32 lowercase hex characters, or nothing.
std::optional<std::string> normalize_channel_code(std::string_view text);

// The channel code as eight upper-case groups of four joined by hyphens
// ("3F0C-19AB-…"): the form people paste. A bare lower-case code reads as a
// publish key to a client, so this is the one handed out for subscribing.
std::string format_subscribe_code(std::string_view channel_code);

// Nine digits, optionally split into groups of three by one hyphen or one
// white-space character; gives the nine digits.
std::optional<std::string> parse_short_code(std::string_view text);

// "123456789" → "123-456-789".
std::string format_short_code(std::string_view nine_digits);

// Cryptographically random values; they fail only when the system's random
// source fails, which the caller reports as a server error.
std::optional<std::string> random_publish_key();
std::optional<std::string> random_short_code();

}  // namespace zorvi::service
