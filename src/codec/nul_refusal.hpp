#pragma once
// A NUL byte inside a counted JSON request. The JSON library takes a NUL for the end of its input, so
// text after one would pass unread; a NUL is never part of a JSON text.

#include <cstdint>
#include <string>

namespace quarrow::codec {

// For a request whose value parsed: the refusal of its first NUL as text after the value, in the words
// the JSON library uses for any other such byte and at the NUL's line and column. Empty when the request
// holds no NUL.
std::string nul_refusal(const char* request, std::uint32_t length);

} // namespace quarrow::codec
