#include "driver/connection.hpp"

#include "driver/driver_operations.hpp"
#include "platform/windows_error.hpp"

namespace quarrow::driver {
namespace {

constexpr const char* io_control_failure = "Quarrow DeviceIoControl";

bool capabilities_valid(const DriverCapabilities& block) noexcept {
    const bool has_controllers = block.controller_families != 0;
    return block.size == sizeof(DriverCapabilities) && block.layout == 1 &&
           block.interface_version == interface_version && (block.input_families & ~0x3u) == 0 &&
           (block.controller_families & ~0xFu) == 0 && block.reserved0 == 0 && block.device_limit >= 1 &&
           block.device_limit <= max_device_records && block.input_queue_limit == 8192 &&
           block.transfer_limit == 256 && block.controller_report_limit == (has_controllers ? 1024u : 0u) &&
           block.reserved1[0] == 0 && block.reserved1[1] == 0 && block.reserved1[2] == 0;
}

// RtlNtStatusToDosError as ntdll exports it; an NTSTATUS is a 32-bit LONG.
using StatusMapper = ULONG(WINAPI*)(LONG);

} // namespace

DriverHandle open_driver(DWORD& error) noexcept {
    const HANDLE handle = driver_operations().create_file(
        WIDE("\\\\.\\QuarrowKeyboardMouse"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        error = GetLastError();
        return DriverHandle();
    }
    error = 0;
    return DriverHandle(handle);
}

DriverHandle open_driver() {
    DWORD error = 0;
    DriverHandle handle = open_driver(error);
    if (!handle.valid()) {
        raise_windows_error(open_failure, error);
    }
    return handle;
}

DriverCapabilities query_driver_capabilities(HANDLE handle) {
    DriverCapabilities block{};
    DWORD returned = 0;
    if (!driver_operations().device_io_control(handle, IOCTL_GET_CAPABILITIES, nullptr, 0, &block,
                                               sizeof block, &returned, nullptr)) {
        raise_windows_error(io_control_failure, GetLastError());
    }
    if (returned != sizeof block || !capabilities_valid(block)) {
        raise_windows_error("Invalid Quarrow capabilities", ERROR_REVISION_MISMATCH);
    }
    return block;
}

DriverCapabilities read_driver_capabilities() {
    const DriverHandle handle = open_driver();
    return query_driver_capabilities(handle.get());
}

DriverVersionInfo query_driver_version() {
    const DriverHandle handle = open_driver();
    return query_driver_version(handle.get());
}

DriverVersionInfo query_driver_version(HANDLE handle) {
    DriverVersionInfo block{};
    DWORD returned = 0;
    if (!driver_operations().device_io_control(handle, IOCTL_GET_INTERFACE_VERSION, nullptr, 0, &block,
                                               sizeof block, &returned, nullptr)) {
        raise_windows_error(io_control_failure, GetLastError());
    }
    if (returned != sizeof block || block.interface_version != interface_version) {
        raise_windows_error("Quarrow ABI mismatch", ERROR_REVISION_MISMATCH);
    }
    return block;
}

DWORD nt_status_to_windows_error(std::uint32_t status) noexcept {
    if (status == 0) {
        return ERROR_SUCCESS;
    }
    if (status == status_device_busy) {
        return ERROR_BUSY;
    }
    if (status == status_device_not_connected) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // Looked up at every call: ntdll is always loaded, and the lookup keeps no state here.
    const HMODULE ntdll = GetModuleHandleW(WIDE("ntdll.dll"));
    if (ntdll == nullptr) {
        return ERROR_GEN_FAILURE;
    }
    const FARPROC procedure = GetProcAddress(ntdll, "RtlNtStatusToDosError");
    if (procedure == nullptr) {
        return ERROR_GEN_FAILURE;
    }
    // A procedure address is cast to its real type through void (*)(), the one function pointer type
    // that converts to every other without -Wcast-function-type.
    const auto mapper = reinterpret_cast<StatusMapper>(reinterpret_cast<void (*)()>(procedure));
    return mapper(static_cast<LONG>(status));
}

} // namespace quarrow::driver
