// minisign signatures (Ed25519, checked with libsodium) over downloaded
// releases.
//
// The program carries its release key as the base64 text of the public key
// file; a release manifest carries each signature as the base64 text of the
// signature file. Both forms of minisign signature are accepted: the
// prehashed one (BLAKE2b-512 of the file is signed) and the legacy one (the
// file itself is signed). The trusted comment is covered by a second
// signature, so an altered comment fails like an altered file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace zorvi::update {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = true;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The public key file's text: an untrusted comment line, then the key line.
platform::Result<PublicKey> parse_public_key_file(std::string_view text);
// The same file as base64 text, the form the program carries.
platform::Result<PublicKey> parse_public_key_base64(std::string_view base64);

// The signature file's text: untrusted comment, signature, trusted comment,
// global signature.
platform::Result<Signature> parse_signature_file(std::string_view text);
// The same file as base64 text, the form a release manifest carries.
platform::Result<Signature> parse_signature_base64(std::string_view base64);

// Checks `file` against `signature` made with `key`. A legacy signature
// needs the whole file in memory, so such files may be at most
// `max_legacy_bytes` long.
platform::Status verify_file(const PublicKey& key, const Signature& signature,
                             const std::filesystem::path& file, std::uint64_t max_legacy_bytes);

}  // namespace zorvi::update
