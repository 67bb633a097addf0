#pragma once
// The argument readers that every operation uses. Each refusal is SdkError 87.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace quarrow::bridge {

// The member `key` as a non-negative JSON integer of at most `max`; `fallback` when `arguments` is not
// an object or lacks the member. A member that is present but null, negative, floating-point (even
// whole) or of another kind raises "Expected nonnegative integer"; one above `max` "Integer out of
// range".
std::uint32_t read_bounded_integer(const nlohmann::json& arguments, const char* key, std::uint32_t fallback,
                                   std::uint32_t max);

// The member "device": 1 to 10 a keyboard, 11 to 20 a mouse. Raises "Device is required",
// the readers' errors, or "Invalid interception device" for 0.
std::int32_t read_device(const nlohmann::json& arguments);

// Raises SdkError 87 with `message` unless `condition` holds.
void require_argument(bool condition, const char* message);

} // namespace quarrow::bridge
