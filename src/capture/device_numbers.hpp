#pragma once
// Device numbers, as the capture layer names them: codec/device_numbers.hpp is their one home.

#include "codec/device_numbers.hpp"

namespace quarrow::capture {

using codec::device_slot_count;
using codec::DevicePredicate;
using codec::first_keyboard_device;
using codec::first_mouse_device;
using codec::is_invalid_device;
using codec::is_keyboard_device;
using codec::is_mouse_device;
using codec::is_valid_device;
using codec::last_keyboard_device;
using codec::last_mouse_device;

} // namespace quarrow::capture
