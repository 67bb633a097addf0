#pragma once
// The oracle of every answer the library gives a host: a well-formed envelope, written the one way the
// library writes JSON.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace quarrow::fuzz {

struct Envelope {
    nlohmann::json value; // the whole answer
    bool ok = false;
    std::uint32_t code = 0; // failures only
    std::string message;    // failures only
};

// Checks a non-null answer to `request` and fails with a finding unless it is exactly
// {"ok":true,"result":{...}} or {"code":N,"message":"...","ok":false}: well-formed UTF-8, compact, keys
// in ascending order, nothing escaped that need not be, a 32-bit code other than 0, a message.
Envelope check_envelope(const char* answer, std::string_view request);

// Fails unless the answer is a failure with this code and a message that starts with `message_start`.
void expect_failure(const Envelope& answer, std::uint32_t code, std::string_view message_start,
                    std::string_view request);

} // namespace quarrow::fuzz
