#pragma once
// Well-formed UTF-8: the one check of a sequence, and a text made well-formed. Texts of a response must be
// well-formed UTF-8, or the response cannot be written. A failure message may quote bytes of the request
// (the parser quotes the last bytes it read), and such a quote can cut a character in two or hold bytes
// that are not UTF-8 at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrow::codec {

// What starts at one byte of a text.
struct Utf8Sequence {
    // The length of the well-formed sequence there (1 to 4), or 0 when it is ill-formed: an overlong
    // form, a surrogate, a code point above U+10FFFF, a byte that UTF-8 never uses (C0, C1, F5 to FF), a
    // stray continuation byte or a sequence cut short. NUL and the other ASCII bytes are sequences of 1.
    std::size_t length = 0;
    // When it is ill-formed, the length of its maximal ill-formed subpart: the longest start of a
    // well-formed sequence found there, or 1.
    std::size_t subpart = 1;
};

// The sequence that starts at `text[at]`; `at` is below the text's size.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) noexcept;

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per maximal ill-formed
// subpart, as Unicode recommends. Text that is well-formed comes back unchanged.
std::string valid_utf8(std::string_view text);

} // namespace quarrow::codec
