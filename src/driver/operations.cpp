#include "driver/operations.hpp"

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

DriverOperations& current() {
    static DriverOperations table = system_driver_operations();
    return table;
}

} // namespace

DriverOperations system_driver_operations() noexcept {
    return DriverOperations{&system_create_file, &system_device_io_control, &system_close_handle};
}

const DriverOperations& driver_operations() noexcept {
    return current();
}

void install_driver_operations(const DriverOperations& operations) noexcept {
    current() = operations;
}

} // namespace quarrow::driver
