#pragma once
// The three system operations through which the driver client reaches the driver's device. In the
// Windows DLL they are the system functions; the Linux library's start-up and the test programs install
// the driver double instead.

#include "platform/win32.hpp"

namespace quarrow::driver {

struct DriverOperations {
    HANDLE(WINAPI* create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* device_io_control)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* close_handle)(HANDLE);
};

// The system's own CreateFileW, DeviceIoControl and CloseHandle.
DriverOperations system_driver_operations() noexcept;

namespace detail {
// The table in use. Constant-initialized with the system functions, so that it holds them before any code
// of the process runs; read through driver_operations().
extern DriverOperations installed_operations;
} // namespace detail

// The table in use; the system functions until another table is installed. Inline: every request reads it.
inline const DriverOperations& driver_operations() noexcept {
    return detail::installed_operations;
}

// Installs a table for every later driver request of the process. Not to be called while a driver
// handle is open.
void install_driver_operations(const DriverOperations& operations) noexcept;

} // namespace quarrow::driver
