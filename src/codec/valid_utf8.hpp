#pragma once
// Texts of a response must be well-formed UTF-8, or the response cannot be written. A failure message
// may quote bytes of the request (the parser quotes the last bytes it read), and such a quote can cut a
// character in two or hold bytes that are not UTF-8 at all.

#include <string>
#include <string_view>

namespace quarrow::codec {

// The text with every ill-formed sequence replaced by U+FFFD, one replacement per maximal ill-formed
// subpart (the longest start of a well-formed sequence, or one byte), as Unicode recommends. Text that
// is well-formed comes back unchanged.
std::string valid_utf8(std::string_view text);

} // namespace quarrow::codec
