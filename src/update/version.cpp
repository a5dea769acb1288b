/*
 * Compares version texts of three numbers and decides whether a release is newer than the running
 * program. parse cuts each text into digit runs, and compare_versions lets the first pair that
 * differs decide. The runs are views into the caller's text, so nothing is converted or can
 * overflow.
 */
#include "update/version.h"

#include <array>

namespace zorvi::update {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The three numbers as digit runs without leading zeros, so numbers of any
// length compare exactly.
std::optional<std::array<std::string_view, 3>> parse(std::string_view text) {
  text = trim(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  std::array<std::string_view, 3> parts;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t length = 0;
    while (length < text.size() && is_digit(text[length])) ++length;
    if (length == 0) return std::nullopt;
    // Leading zeros go but one digit stays: "007" becomes "7" and "000" becomes "0".
    std::string_view number = text.substr(0, length);
    while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
    parts[i] = number;
    text.remove_prefix(length);
    if (i + 1 < parts.size()) {
      if (!text.starts_with('.')) return std::nullopt;
      text.remove_prefix(1);
    }
  }
  // Anything left over, such as the "-beta" of 1.2.3-beta, makes the version unreadable.
  if (!text.empty()) return std::nullopt;
  return parts;
}

int compare_numbers(std::string_view a, std::string_view b) {
  // Without leading zeros the longer number is the larger, so 10 beats 9; equal lengths compare
  // digit by digit.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto left = parse(a);
  const auto right = parse(b);
  if (!left || !right) return std::nullopt;
  for (std::size_t i = 0; i < left->size(); ++i) {
    if (const int order = compare_numbers((*left)[i], (*right)[i]); order != 0) return order;
  }
  return 0;
}

bool is_newer(std::string_view candidate, std::string_view running) {
  // An unreadable version on either side gives nullopt, which is not equal to 1, so it never
  // counts as newer.
  return compare_versions(candidate, running) == 1;
}

}  // namespace zorvi::update
