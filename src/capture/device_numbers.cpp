#include "capture/device_numbers.hpp"

namespace quarrow::capture {

std::int32_t is_keyboard_device(std::int32_t device) noexcept {
    return device >= first_keyboard_device && device <= last_keyboard_device ? 1 : 0;
}

std::int32_t is_mouse_device(std::int32_t device) noexcept {
    return device >= first_mouse_device && device <= last_mouse_device ? 1 : 0;
}

std::int32_t is_invalid_device(std::int32_t device) noexcept {
    return device < first_keyboard_device || device > last_mouse_device ? 1 : 0;
}

std::int32_t is_valid_device(std::int32_t device) noexcept {
    return is_invalid_device(device) == 0 ? 1 : 0;
}

} // namespace quarrow::capture
