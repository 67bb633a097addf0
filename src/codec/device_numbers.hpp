#pragma once
// Device numbers: 1 to 10 are keyboards, 11 to 20 mice, every other value is invalid. The one home of
// that rule for every layer that numbers devices (the capture layer, the rules, the bridge).

#include <cstdint>

namespace quarrow::codec {

// Selects devices: true for the device numbers it selects.
using DevicePredicate = bool (*)(std::int32_t device);

inline constexpr std::int32_t first_keyboard_device = 1;
inline constexpr std::int32_t last_keyboard_device = 10;
inline constexpr std::int32_t first_mouse_device = 11;
inline constexpr std::int32_t last_mouse_device = 20;
inline constexpr std::int32_t device_slot_count = 21; // slot 0 is never used

constexpr bool is_keyboard_device(std::int32_t device) noexcept {
    return device >= first_keyboard_device && device <= last_keyboard_device;
}
constexpr bool is_mouse_device(std::int32_t device) noexcept {
    return device >= first_mouse_device && device <= last_mouse_device;
}
constexpr bool is_invalid_device(std::int32_t device) noexcept {
    return device < first_keyboard_device || device > last_mouse_device;
}
constexpr bool is_valid_device(std::int32_t device) noexcept {
    return !is_invalid_device(device);
}

} // namespace quarrow::codec
