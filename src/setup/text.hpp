#pragma once
// Text helpers of device setup: comparison without regard to letter case, and instance IDs.

#include "errors/result.hpp"
#include "platform/win32.hpp"

#include <optional>

namespace quarrow::setup {

// Instance IDs are read into buffers of this many UTF-16 units (so at most 199 characters).
constexpr DWORD instance_id_units = 200;

// Whether whole texts are equal when letter case is ignored; nullopt when the system cannot compare them
// (the thread's last error tells why).
std::optional<bool> compare_texts(wide_view a, wide_view b) noexcept;

// The same, failing with the Windows failure "Compare texts" when the system cannot compare: a failed
// comparison never passes for two different texts.
Result<bool> same_text(wide_view a, wide_view b);

// The first four characters of `text` are "HID\", in any letter case.
Result<bool> has_hid_prefix(wide_view text);

// Reads the device's instance ID into a zeroed buffer of 200 units. False when the read fails (the
// thread's last error tells why) and `id` is empty.
bool read_instance_id(HDEVINFO set, SP_DEVINFO_DATA& device, wide_string& id);

} // namespace quarrow::setup
