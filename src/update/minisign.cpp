/*
 * Reads minisign public keys and signatures and checks a downloaded file against them. The base64
 * forms are unwrapped to the text of the minisign file and go through the same line parsers as the
 * plain forms, which return fixed-size fields. verify_file then compares key ids, reads the file
 * once, checks the file's signature and last the one over the trusted comment. Parsing proves
 * nothing about a signature; only an empty Status from verify_file does.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace zorvi::update {
namespace {

using platform::Result;
using platform::Status;

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The two marks differ only in the case of the second letter, so they must be compared exactly.
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";

constexpr std::string_view kBadKey = "The release key is not a minisign public key";
constexpr std::string_view kBadSignature = "The update signature is not a minisign signature";

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

// sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, so calling
// this before every check is fine.
bool sodium_ready() {
  return sodium_init() >= 0;
}

// The exact bytes of a base64 text, or nullopt when it is not base64 or not
// exactly `size` bytes long.
std::optional<std::vector<unsigned char>> decode_base64(std::string_view text,
                                                        std::size_t max_size) {
  // The buffer's size is the limit: sodium refuses a text that decodes to more. No characters are
  // set to be ignored, so a space or line break inside the text is an error too.
  std::vector<unsigned char> bytes(max_size);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::optional<std::vector<unsigned char>> decode_exactly(std::string_view text, std::size_t size) {
  // The spare byte lets a text that is one byte too long decode and then fail the size test;
  // longer ones already fail in the decoder.
  auto bytes = decode_base64(text, size + 1);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without a line end the rest was the last line. A text that does end in "\n" leaves nothing
    // after the removal below, so "a\n" gives one line, not two.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::string> decode_text(std::string_view base64) {
  // The decoder accepts no white space, so a line end after the base64 text has to go first.
  base64 = trim(base64);
  // Key and signature files are a few hundred bytes.
  auto bytes = decode_base64(base64, 4096);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return failure(kBadKey);
  // The key line holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key, which
  // therefore starts at offset 10.
  const auto bytes = decode_exactly(lines[1], 2 + 8 + 32);
  // A key carries the "Ed" mark whichever form its signatures have; "ED" is accepted in signatures
  // only.
  if (!bytes || std::memcmp(bytes->data(), kLegacyAlgorithm.data(), 2) != 0) {
    return failure(kBadKey);
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64) {
  const auto text = decode_text(base64);
  if (!text) return failure(kBadKey);
  return parse_public_key_file(*text);
}

Result<Signature> parse_signature_file(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return failure(kBadSignature);
  }
  // The same layout as a key line, with a 64-byte signature from offset 10: 74 bytes in all. The
  // global signature on the fourth line is bare, without mark or id.
  const auto bytes = decode_exactly(lines[1], 2 + 8 + 64);
  const auto global = decode_exactly(lines[3], 64);
  if (!bytes || !global) return failure(kBadSignature);
  Signature signature;
  const std::string_view algorithm(reinterpret_cast<const char*>(bytes->data()), 2);
  if (algorithm == kPrehashedAlgorithm) {
    signature.prehashed = true;
  } else if (algorithm == kLegacyAlgorithm) {
    signature.prehashed = false;
  } else {
    return failure("The update signature uses an algorithm this program does not know");
  }
  std::memcpy(signature.key_id.data(), bytes->data() + 2, signature.key_id.size());
  std::memcpy(signature.signature.data(), bytes->data() + 10, signature.signature.size());
  // The prefix is cut off because the global signature covers only the text after it.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), global->size());
  return signature;
}

Result<Signature> parse_signature_base64(std::string_view base64) {
  const auto text = decode_text(base64);
  if (!text) return failure(kBadSignature);
  return parse_signature_file(*text);
}

Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file, std::uint64_t max_legacy_bytes) {
  if (!sodium_ready()) return failure("The signature library could not start");
  // The id only tells which key was meant and gives a clearer error before the file is read. The
  // proof is in the signature checks below.
  if (signature.key_id != key.key_id) {
    return failure("The update was signed with a key this program does not trust");
  }

  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("Cannot read the downloaded update: " + file.string());
  crypto_generichash_state hash;
  // No key and 64 bytes of output make this the BLAKE2b-512 that the prehashed form signs.
  crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> whole;
  std::vector<char> buffer(1 << 16);
  // A short last read sets the stream's end state but still delivers its bytes, so they are
  // handled before the loop ends. A file of exactly 65536 bytes needs a second read, which gives 0
  // and breaks.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count == 0) break;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    if (signature.prehashed) {
      crypto_generichash_update(&hash, bytes, count);
    } else {
      // Tested before the bytes are added, so `whole` never grows past the limit; a file of
      // exactly that size still passes.
      if (whole.size() + count > max_legacy_bytes) {
        return failure("The update is too large for its legacy signature");
      }
      whole.insert(whole.end(), bytes, bytes + count);
    }
  }
  // The loop also ends on a read error, and part of a file must not pass for all of it.
  if (in.bad()) return std::unexpected("Cannot read the downloaded update: " + file.string());

  int checked;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&hash, digest.data(), digest.size());
    checked = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                          key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(),
                                          key.key.data());
  }
  if (checked != 0) return failure("The update does not match its signature");

  // The trusted comment is signed together with the file's signature.
  std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
  // The order is fixed by the format: the 64 signature bytes, then the comment. This ties the
  // comment to this one signature, so a comment taken from another release fails.
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return failure("The update signature's trusted comment was altered");
  }
  return {};
}

}  // namespace zorvi::update
