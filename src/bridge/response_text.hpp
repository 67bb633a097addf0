#pragma once
// The text of a response, written straight into the host's buffer: compact JSON, members in the order in
// which the JSON value keeps them (ascending keys), text as UTF-8 with only the characters that JSON
// requires escaped, byte for byte what nlohmann's compact dump writes with strict UTF-8 handling. The
// text is measured first and then written into one buffer of its exact size, so nothing is allocated on
// the way but that buffer.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace quarrow::bridge {

// A NUL-terminated buffer from std::malloc holding the text of `value`, or null when a string in it is
// not well-formed UTF-8, when the text would be longer than `max_length` bytes, or when memory runs out.
// A JSON library failure on a value that it writes itself (a floating-point number) propagates.
char* write_response_text(const nlohmann::json& value, std::size_t max_length);

// The same for the success response {"ok":true,"result":RESULT}, without building its object.
char* write_success_text(const nlohmann::json& result, std::size_t max_length);
// The same around a result whose text is written already (by the library itself: ASCII JSON).
char* write_success_with_text(std::string_view result_text, std::size_t max_length);

} // namespace quarrow::bridge
