#include "driver/driver_operations.hpp"

namespace quarrow::driver {
namespace {

HANDLE WINAPI system_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                 DWORD disposition, DWORD flags, HANDLE template_file) {
    return CreateFileW(name, access, share, attributes, disposition, flags, template_file);
}

BOOL WINAPI system_device_io_control(HANDLE device, DWORD code, LPVOID in_buffer, DWORD in_size,
                                     LPVOID out_buffer, DWORD out_size, LPDWORD returned,
                                     LPOVERLAPPED overlapped) {
    return DeviceIoControl(device, code, in_buffer, in_size, out_buffer, out_size, returned, overlapped);
}

BOOL WINAPI system_close_handle(HANDLE handle) {
    return CloseHandle(handle);
}

} // namespace

namespace detail {
constinit DriverOperations installed_operations{&system_create_file, &system_device_io_control,
                                                &system_close_handle};
} // namespace detail

DriverOperations system_driver_operations() noexcept {
    return DriverOperations{&system_create_file, &system_device_io_control, &system_close_handle};
}

void install_driver_operations(const DriverOperations& operations) noexcept {
    detail::installed_operations = operations;
}

} // namespace quarrow::driver
