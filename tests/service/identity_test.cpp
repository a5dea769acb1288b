/*
 * Checks three kinds of identifier text: publish keys, the 32-digit channel codes hashed from
 * them, and nine-digit short codes. Tables of good and bad spellings pin what the validators and
 * parsers accept, and the random generators are checked by passing their output back through those
 * same functions. The tests share no state and can run in any order.
 */
#include "identity.h"

#include <gtest/gtest.h>

#include <set>

namespace zorvi::service {
namespace {

TEST(PublishKey, AcceptsOnlyLowercaseLettersAndDigitsOfAllowedLength) {
  struct Case {
    std::string key;
    bool valid;
  };
  // Lengths 32 and 256 are the accepted ends, 31 and 257 the first refused. The bad characters are
  // appended to 31 letters, so the length is valid and only the character can cause the refusal.
  const Case cases[] = {
      {std::string(32, 'a'), true},           {std::string(256, '9'), true},
      {std::string(31, 'a'), false},          {std::string(257, 'a'), false},
      {std::string(31, 'a') + "A", false},    {std::string(31, 'a') + "-", false},
      {std::string(31, 'a') + "\xc3", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_publish_key(c.key), c.valid) << c.key;
}

TEST(PublishKey, ChannelCodeIsTheStartOfItsSha256) {
  // Expected values computed independently with Python's hashlib.
  EXPECT_EQ(channel_code_for_publish_key(std::string(32, 'a')), "3ba3f5f43b92602683c19aee62a20342");
  EXPECT_EQ(channel_code_for_publish_key("0123456789abcdef0123456789abcdef"),
            "3eb1bd439947eb762998e566ccc2e099");
}

TEST(PublishKey, GeneratedKeysAreValidAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto key = random_publish_key();
    ASSERT_TRUE(key);
    EXPECT_TRUE(is_publish_key(*key)) << *key;
    seen.insert(*key);
  }
  // The set drops duplicates, so one repeated key would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ChannelCode, NormalizesTheSpellingsAClientMaySend) {
  const std::string code = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // The last spellings have 31 digits, 33 digits, and 32 characters with one that is not
  // hexadecimal.
  const Case cases[] = {
      {code, code},
      {"  0123456789ABCDEF0123456789abcdef\t", code},
      {"0123-4567-89ab-cdef-0123-4567-89AB-CDEF", code},
      {"0123 4567 89ab cdef 0123 4567 89ab cdef", code},
      {code.substr(1), std::nullopt},
      {code + "0", std::nullopt},
      {code.substr(1) + "g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_channel_code(c.input), c.expected) << c.input;
}

// The handed-out form must not look like a publish key (32 lower-case
// characters) and must read back as the same channel.
TEST(ChannelCode, SubscribeCodeIsUpperCaseGroupsThatNormaliseBack) {
  const std::string code = "0123456789abcdef0123456789abcdef";
  const std::string subscribe = format_subscribe_code(code);
  EXPECT_EQ(subscribe, "0123-4567-89AB-CDEF-0123-4567-89AB-CDEF");
  // A bare code is itself 32 lower-case characters and would pass as a key; the capitals and
  // hyphens prevent that.
  EXPECT_FALSE(is_publish_key(subscribe));
  EXPECT_EQ(normalize_channel_code(subscribe), code);
}

TEST(ShortCode, ParsesNineDigitsWithOneOptionalSeparatorBetweenGroups) {
  struct Case {
    std::string input;
    std::optional<std::string> digits;
  };
  // "12-3456-789" has nine digits but is refused because its separators do not fall after the
  // third and sixth.
  const Case cases[] = {
      {"123456789", "123456789"},     {"123-456-789", "123456789"},  {"123 456 789", "123456789"},
      {" 123-456 789 ", "123456789"}, {"000-000-001", "000000001"},  {"123--456-789", std::nullopt},
      {"12-3456-789", std::nullopt},  {"1234-567-89", std::nullopt}, {"12345678", std::nullopt},
      {"1234567890", std::nullopt},   {"123-456-78a", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_short_code(c.input), c.digits) << c.input;
}

TEST(ShortCode, FormatsInGroupsAndGeneratesNineDigits) {
  EXPECT_EQ(format_short_code("012345678"), "012-345-678");
  for (int i = 0; i < 50; ++i) {
    auto code = random_short_code();
    ASSERT_TRUE(code);
    // Equality with the input also shows that generated codes carry no separators.
    EXPECT_EQ(parse_short_code(*code), code);
  }
}

}  // namespace
}  // namespace zorvi::service
