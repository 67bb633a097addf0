#pragma once
// Well-formedness of UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence.

#include <string_view>

namespace quarrow::fuzz {

bool well_formed_utf8(std::string_view text) noexcept;

} // namespace quarrow::fuzz
