#pragma once
// The argument readers that every operation uses. Each answers the member it reads, or its refusal as a
// value (a Failure with code 87), so that a request with a bad argument is answered without raising.

#include "errors/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace quarrow::bridge {

// What the bounded integer readers answer for a member that is missing.
struct Fallback {
    std::uint32_t value;
};

// The member `key` as a non-negative JSON integer of at most `max`; the fallback's value when
// `arguments` is not an object or lacks the member. A member that is present but null, negative,
// floating-point (even whole) or of another kind is refused with "Expected nonnegative integer"; one above
// `max` with "Integer out of range".
Result<std::uint32_t> read_bounded_integer(const nlohmann::json& arguments, const char* key,
                                           Fallback fallback, std::uint32_t max);

// The member `key` as true or false; false when `arguments` is not an object or lacks the member. Any
// other value, null included, is refused with "Expected true or false".
Result<bool> read_flag(const nlohmann::json& arguments, const char* key);

// The member "device": 1 to 10 a keyboard, 11 to 20 a mouse. Refused with "Device is required",
// the readers' refusals, or "Invalid interception device" for 0.
Result<std::int32_t> read_device(const nlohmann::json& arguments);

// The member `key` of the arguments object, which must be there: refused as the JSON library words a
// missing key ("[json.exception.out_of_range.403] key 'KEY' not found").
Result<const nlohmann::json*> read_member(const nlohmann::json& arguments, const char* key);

// The member `key` as a string, refused as the JSON library words a missing key or another type.
Result<std::string> read_string_member(const nlohmann::json& arguments, const char* key);

} // namespace quarrow::bridge
