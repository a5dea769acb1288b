// JSON from outside may nest arbitrarily deep; every recursive walk of it
// (copying, writing it out) then costs a stack frame per level. Both
// programs refuse such text before it is parsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace zorvi {

// Deep enough for any notification, command argument or store file we
// write; far below what a recursive walk can take on a small stack.
inline constexpr int kMaxJsonDepth = 64;

// True when no array or object in `text` sits more than `limit` levels
// deep (`[1]` is one level). Text that is not JSON passes unless it has
// too many brackets: the parser then refuses it for what it is.
constexpr bool json_nesting_within(std::string_view text, int limit = kMaxJsonDepth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace zorvi
