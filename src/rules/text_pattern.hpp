#pragma once
// The one pattern of rules documents (hardware IDs, executables, window classes and titles): '*' matches
// any run of characters, '?' any one character (a whole UTF-8 sequence), and letters A to Z match
// without regard to case; every other character matches itself.

#include <string_view>

namespace quarrow::rules {

bool pattern_matches(std::string_view pattern, std::string_view text) noexcept;

} // namespace quarrow::rules
