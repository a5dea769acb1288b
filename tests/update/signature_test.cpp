// The minisign check against signatures the minisign program made.
#include <gtest/gtest.h>

#include <functional>

#include "base/config.h"
#include "support.h"
#include "update/minisign.h"

namespace zorvi::update {
namespace {

using testing::read_text;
using testing::SigningKey;
using testing::TempDir;
namespace fs = std::filesystem;

const fs::path kFixtures = ZORVI_UPDATE_FIXTURES;
constexpr std::uint64_t kLegacyLimit = 1 << 20;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string decode(const std::string& base64) {
  std::string bytes(base64.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(),
                        base64.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  bytes.resize(length);
  return bytes;
}

// Changes the decoded bytes of one line of a key or signature file.
std::string with_line_bytes(const std::string& text, std::size_t line,
                            const std::function<void(std::string&)>& change) {
  auto lines = split_lines(text);
  std::string bytes = decode(lines.at(line));
  change(bytes);
  lines[line] = SigningKey::base64_of(bytes);
  return join_lines(lines);
}

struct Material {
  std::string public_key = read_text(kFixtures / "signer.pub");
  std::string signature = read_text(kFixtures / "release.bin.minisig");
  std::string file = read_text(kFixtures / "release.bin");
};

platform::Status check(const Material& m) {
  auto key = parse_public_key_file(m.public_key);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature_file(m.signature);
  if (!signature) return std::unexpected(signature.error());
  TempDir dir;
  testing::write_text(dir.path() / "release.bin", m.file);
  return verify_file(*key, *signature, dir.path() / "release.bin", kLegacyLimit);
}

TEST(Signature, MinisignSignaturesHoldAndEveryAlterationFails) {
  const std::string legacy = read_text(kFixtures / "release.bin.legacy.minisig");
  const std::string stranger = read_text(kFixtures / "stranger.pub");
  struct Case {
    const char* name;
    std::function<void(Material&)> alter;
    const char* error;  // nullptr: the signature holds
  };
  const Case cases[] = {
      {"prehashed, as made", [](Material&) {}, nullptr},
      {"legacy, as made", [&](Material& m) { m.signature = legacy; }, nullptr},
      {"another key", [&](Material& m) { m.public_key = stranger; },
       "signed with a key this program does not trust"},
      {"another key under the signer's key id",
       [&](Material& m) {
         const std::string signer_id = decode(split_lines(m.public_key)[1]).substr(2, 8);
         m.public_key =
             with_line_bytes(stranger, 1, [&](std::string& b) { b.replace(2, 8, signer_id); });
       },
       "does not match its signature"},
      {"a flipped byte in the file", [](Material& m) { m.file[10] ^= 0x01; },
       "does not match its signature"},
      {"a byte more in the file", [](Material& m) { m.file += "x"; },
       "does not match its signature"},
      {"the file cut short", [](Material& m) { m.file.resize(m.file.size() - 1); },
       "does not match its signature"},
      {"a flipped byte in the signature",
       [](Material& m) {
         m.signature = with_line_bytes(m.signature, 1, [](std::string& b) { b[40] ^= 0x01; });
       },
       "does not match its signature"},
      {"a legacy signature passed off as prehashed",
       [&](Material& m) {
         m.signature = with_line_bytes(legacy, 1, [](std::string& b) { b[1] = 'D'; });
       },
       "does not match its signature"},
      {"a prehashed signature passed off as legacy",
       [](Material& m) {
         m.signature = with_line_bytes(m.signature, 1, [](std::string& b) { b[1] = 'd'; });
       },
       "does not match its signature"},
      {"the trusted comment altered",
       [](Material& m) {
         auto lines = split_lines(m.signature);
         lines[2] = "trusted comment: timestamp:1765000000\tfile:zorvi-9.9.9.tar.gz\thashed";
         m.signature = join_lines(lines);
       },
       "trusted comment was altered"},
      {"a flipped byte in the comment's signature",
       [](Material& m) {
         m.signature = with_line_bytes(m.signature, 3, [](std::string& b) { b[0] ^= 0x01; });
       },
       "trusted comment was altered"},
      {"the untrusted comment altered",
       [](Material& m) {
         auto lines = split_lines(m.signature);
         lines[0] = "untrusted comment: anything at all";
         m.signature = join_lines(lines);
       },
       nullptr},
      {"the signature cut short",
       [](Material& m) { m.signature = m.signature.substr(0, m.signature.size() / 2); },
       "not a minisign signature"},
      {"the signature without its comment lines",
       [](Material& m) {
         auto lines = split_lines(m.signature);
         m.signature = join_lines({lines[0], lines[1]});
       },
       "not a minisign signature"},
      {"an unknown algorithm",
       [](Material& m) {
         m.signature = with_line_bytes(m.signature, 1, [](std::string& b) { b[1] = 'x'; });
       },
       "algorithm this program does not know"},
      {"a key line cut short",
       [](Material& m) {
         auto lines = split_lines(m.public_key);
         lines[1].resize(20);
         m.public_key = join_lines(lines);
       },
       "not a minisign public key"},
  };
  for (const auto& c : cases) {
    Material material;
    c.alter(material);
    const auto result = check(material);
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error());
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().find(c.error), std::string::npos)
          << c.name << ": " << result.error();
    }
  }
}

TEST(Signature, KeysAndSignaturesTravelAsBase64OfTheirFiles) {
  const auto key =
      parse_public_key_base64(SigningKey::base64_of(read_text(kFixtures / "signer.pub")));
  ASSERT_TRUE(key) << key.error();
  const auto signature =
      parse_signature_base64(SigningKey::base64_of(read_text(kFixtures / "release.bin.minisig")));
  ASSERT_TRUE(signature) << signature.error();
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->trusted_comment, "timestamp:1765000000\tfile:release.bin\thashed");
  EXPECT_TRUE(verify_file(*key, *signature, kFixtures / "release.bin", kLegacyLimit));

  // The file's text itself is not the base64 form.
  EXPECT_FALSE(parse_public_key_base64(read_text(kFixtures / "signer.pub")));
  EXPECT_FALSE(parse_signature_base64(read_text(kFixtures / "release.bin.minisig")));
  EXPECT_FALSE(parse_signature_base64(""));
}

TEST(Signature, TheProgramsOwnKeyIsAMinisignKey) {
  EXPECT_EQ(config::kReleasePublicKey.size(), 152u);
  const auto key = parse_public_key_base64(config::kReleasePublicKey);
  EXPECT_TRUE(key) << key.error();
}

TEST(Signature, ALegacySignatureReadsTheWholeFileOnlyUpToTheLimit) {
  const auto key = parse_public_key_file(read_text(kFixtures / "signer.pub"));
  const auto legacy = parse_signature_file(read_text(kFixtures / "release.bin.legacy.minisig"));
  ASSERT_TRUE(key && legacy);
  const auto size = fs::file_size(kFixtures / "release.bin");
  EXPECT_TRUE(verify_file(*key, *legacy, kFixtures / "release.bin", size));
  const auto refused = verify_file(*key, *legacy, kFixtures / "release.bin", size - 1);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("too large"), std::string::npos);
}

}  // namespace
}  // namespace zorvi::update
