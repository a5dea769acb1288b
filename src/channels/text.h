// Text helpers for the channel store: codes and titles arrive as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zorvi::channels {

// Strips Unicode white space (not only ASCII) from both ends, so a code
// pasted with a no-break or ideographic space is stored without it.
std::string_view trim(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

}  // namespace zorvi::channels
