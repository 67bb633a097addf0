#pragma once
// The association of one present keyboard or mouse with the QuarrowKeyboardMouse HID mapper.

#include "errors/result.hpp"
#include "platform/win32.hpp"
#include "setup/report.hpp"

namespace quarrow::setup {

// A device property as text, up to its first NUL (the first string of a multi-string). Fails with
// "Read device property" and the system's code when the property cannot be read (13 when absent).
Result<wide_string> read_device_property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property);

// Records 1167 when the devnode's status is unavailable, sets the restart flag for a device that waits
// for a restart, and records 21 for a device that is not started or has a problem.
void check_device_started(const SP_DEVINFO_DATA& device, DeviceSetupReport& report);

// Decides for one device: skipped, refused, already associated, or associated now with the newest
// mapper driver offered for it. Updates the report; fails only when a property or filter list cannot be
// read or two texts cannot be compared.
Result<void> associate_mapper(HDEVINFO set, SP_DEVINFO_DATA& device, bool is_mouse,
                              DeviceSetupReport& report);

} // namespace quarrow::setup
