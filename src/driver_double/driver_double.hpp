#pragma once
// The QuarrowKeyboardMouse driver double: a driver that lives in the caller's process, reached through
// the driver client's operations table. It builds on both platforms.

#include "driver/driver_operations.hpp"

namespace quarrow::driver_double {

// The double's CreateFileW, DeviceIoControl and CloseHandle.
driver::DriverOperations operations() noexcept;

// Installs the double as the process's driver.
void install() noexcept;

} // namespace quarrow::driver_double
