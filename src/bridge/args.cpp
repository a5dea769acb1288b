/*
 * Converts JSON command arguments to C++ values and words the errors for those that do not fit.
 * Each convert() checks the JSON type first and never coerces, so the text "1" is neither a number
 * nor a boolean. Failures go through mismatch(), which pairs what was expected with a short
 * description of what came.
 */
#include "bridge/args.h"

namespace zorvi::bridge {
namespace {

// Enough of a text to recognise it in an error without echoing a whole page.
constexpr std::size_t kQuotedLimit = 40;

std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "a boolean (" + value.dump() + ")";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "a number (" + value.dump() + ")";
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      // The limit counts the text's own bytes, before quoting: 40 bytes are quoted in full, 41
      // give "a string of 41 bytes".
      if (text.size() <= kQuotedLimit) return "a string (" + value.dump() + ")";
      return "a string of " + std::to_string(text.size()) + " bytes";
    }
    case nlohmann::json::value_t::array:
      return "an array";
    case nlohmann::json::value_t::object:
      return "an object";
    default:
      return "an unsupported value";
  }
}

}  // namespace

std::string mismatch(std::string_view expected, const nlohmann::json& found) {
  return "expected " + std::string(expected) + ", found " + describe(found);
}

std::string missing_key_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key,
                              std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

platform::Result<std::string> Text::convert(const nlohmann::json& value) const {
  if (!value.is_string()) return std::unexpected(mismatch("a string", value));
  return value.get<std::string>();
}

platform::Result<bool> Boolean::convert(const nlohmann::json& value) const {
  if (!value.is_boolean()) return std::unexpected(mismatch("a boolean", value));
  return value.get<bool>();
}

platform::Result<std::int64_t> Integer::convert(const nlohmann::json& value) const {
  const auto out_of_range = [&] {
    return std::unexpected(
        mismatch("an integer from " + std::to_string(min) + " to " + std::to_string(max), value));
  };
  std::int64_t number = 0;
  // Unsigned has to be tested first, because is_number_integer() is true for unsigned values as
  // well.
  if (value.is_number_unsigned()) {
    const auto unsigned_number = value.get<std::uint64_t>();
    // Checked before the cast: a value above 9223372036854775807 would turn negative and could
    // then pass the range test below.
    if (unsigned_number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return out_of_range();
    }
    number = static_cast<std::int64_t>(unsigned_number);
  } else if (value.is_number_integer()) {
    number = value.get<std::int64_t>();
  } else {
    // Floating-point numbers end here too, so 3.0 is refused although it is whole.
    return out_of_range();
  }
  // Both bounds are inclusive.
  if (number < min || number > max) return out_of_range();
  return number;
}

}  // namespace zorvi::bridge
