#pragma once
// The device list that the driver returns on context creation and on a snapshot request.

#include "driver/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarrow::driver {

// A zero-filled buffer with room for the header and the largest list.
std::vector<std::uint8_t> device_list_buffer();

// The records of a reply of `returned` bytes, or nothing when the reply is not a valid device list.
std::optional<std::vector<DeviceRecord>> parse_device_list(const std::vector<std::uint8_t>& reply,
                                                           DWORD returned);

} // namespace quarrow::driver
