// UTF-8 checks shared by everything that turns outside bytes into JSON text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvi::service {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

// Appends the code point; invalid ones become U+FFFD.
void append_utf8(std::string& out, std::uint32_t code_point);

std::size_t count_code_points(std::string_view valid_utf8);

}  // namespace zorvi::service
