#pragma once
// Device numbers: 1 to 10 are keyboards, 11 to 20 mice, every other value is invalid.

#include <cstdint>

namespace quarrow::capture {

// Selects devices: nonzero for the device numbers it selects.
using DevicePredicate = std::int32_t (*)(std::int32_t device);

inline constexpr std::int32_t first_keyboard_device = 1;
inline constexpr std::int32_t last_keyboard_device = 10;
inline constexpr std::int32_t first_mouse_device = 11;
inline constexpr std::int32_t last_mouse_device = 20;
inline constexpr std::int32_t device_slot_count = 21; // slot 0 is never used

std::int32_t is_keyboard_device(std::int32_t device) noexcept;
std::int32_t is_mouse_device(std::int32_t device) noexcept;
std::int32_t is_invalid_device(std::int32_t device) noexcept;
std::int32_t is_valid_device(std::int32_t device) noexcept;

} // namespace quarrow::capture
