#pragma once
// A JSON text parsed without raising: the parser's syntax error comes back as a refusal in its own words.
// Both envelopes, the library's and the control call's, read their requests with it.

#include "errors/result.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace quarrow::codec {

// The value of the `length` bytes at `text`, parsed strictly: nothing but whitespace may follow the
// value, and comments are refused. A text that does not parse is refused with 87 and the parser's
// message ("[json.exception.parse_error.101] parse error at line 1, column 18: ..."), which quotes the
// bytes the parser read last as they were: make it well-formed (codec/valid_utf8.hpp) before answering.
Result<nlohmann::json> parse_json(const char* text, std::size_t length);

} // namespace quarrow::codec
