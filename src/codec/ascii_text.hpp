#pragma once
// ASCII text as names, numbers and messages use it: letters without regard to case, hex digits, a name in
// quotes. Non-ASCII bytes are only ever equal to themselves.

#include <string>
#include <string_view>

namespace quarrow::codec {

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether two texts are equal once ASCII letters are lowered.
constexpr bool same_ignoring_case(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The value of a hex digit, either case; -1 for any other character.
constexpr int hex_digit_value(char c) noexcept {
    const char l = ascii_lower(c);
    if (l >= '0' && l <= '9') {
        return l - '0';
    }
    if (l >= 'a' && l <= 'f') {
        return l - 'a' + 10;
    }
    return -1;
}

// The text between double quotes, as messages name what they refuse.
inline std::string in_quotes(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

} // namespace quarrow::codec
