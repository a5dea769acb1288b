// Argument conversion: each command declares its arguments in order and
// gets them typed, or the bridge's error text for the first that fails.
//
//   auto args = read_args(call, Text{"channelCode"}, Boolean{"favorite"});
//   if (!args) return std::unexpected(args.error());
//   auto& [code, favorite] = *args;
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>

#include "bridge/command.h"

namespace zorvi::bridge {

// The reader's description of a value that does not convert.
std::string mismatch(std::string_view expected, const nlohmann::json& found);

std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key,
                              std::string_view reason);

struct Text {
  using type = std::string;
  static constexpr bool kOptional = false;
  std::string_view key;
  platform::Result<type> convert(const nlohmann::json& value) const;
};

struct Boolean {
  using type = bool;
  static constexpr bool kOptional = false;
  std::string_view key;
  platform::Result<type> convert(const nlohmann::json& value) const;
};

struct Integer {
  using type = std::int64_t;
  static constexpr bool kOptional = false;
  std::string_view key;
  std::int64_t min = std::numeric_limits<std::int64_t>::min();
  std::int64_t max = std::numeric_limits<std::int64_t>::max();
  platform::Result<type> convert(const nlohmann::json& value) const;
};

// Any JSON value; never fails once the key is there.
struct Value {
  using type = nlohmann::json;
  static constexpr bool kOptional = false;
  std::string_view key;
  platform::Result<type> convert(const nlohmann::json& value) const { return value; }
};

// Null and an absent key both mean "no value".
template <class Spec>
struct Optional {
  using type = std::optional<typename Spec::type>;
  static constexpr bool kOptional = true;
  explicit Optional(std::string_view name) : inner{name} {}
  explicit Optional(Spec spec) : inner(spec) {}
  Spec inner;
  std::string_view key = inner.key;
  platform::Result<type> convert(const nlohmann::json& value) const {
    if (value.is_null()) return type{};
    auto converted = inner.convert(value);
    if (!converted) return std::unexpected(converted.error());
    return type{std::move(*converted)};
  }
};

template <class Spec>
platform::Result<typename Spec::type> read_arg(const Call& call, const Spec& spec) {
  if (call.keys_read) call.keys_read->push_back(spec.key);
  const auto found = call.args.find(std::string(spec.key));
  if (found == call.args.end()) {
    if constexpr (Spec::kOptional) {
      return typename Spec::type{};
    } else {
      return std::unexpected(missing_key_error(call.command, spec.key));
    }
  }
  auto converted = spec.convert(*found);
  if (!converted) {
    return std::unexpected(invalid_arg_error(call.command, spec.key, converted.error()));
  }
  return converted;
}

template <class... Specs>
platform::Result<std::tuple<typename Specs::type...>> read_args(const Call& call,
                                                                const Specs&... specs) {
  // Braced initialisation converts left to right; the first error wins.
  std::tuple<platform::Result<typename Specs::type>...> results{read_arg(call, specs)...};
  std::optional<std::string> error;
  std::apply(
      [&](const auto&... result) {
        ((error || result ? void() : void(error = result.error())), ...);
      },
      results);
  if (error) return std::unexpected(std::move(*error));
  return std::apply(
      [](auto&... result) { return std::tuple<typename Specs::type...>{std::move(*result)...}; },
      results);
}

}  // namespace zorvi::bridge
