#include "driver/connection.hpp"

#include "driver/driver_operations.hpp"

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

Result<DriverHandle> open_driver() {
    const HANDLE handle = driver_operations().create_file(
        WIDE("\\\\.\\QuarrowKeyboardMouse"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return windows_failure(open_failure, GetLastError());
    }
    return DriverHandle(handle);
}

Result<DriverCapabilities> query_driver_capabilities(HANDLE handle) {
    DriverCapabilities block{};
    DWORD returned = 0;
    if (!driver_operations().device_io_control(handle, IOCTL_GET_CAPABILITIES, nullptr, 0, &block,
                                               sizeof block, &returned, nullptr)) {
        return windows_failure(io_control_failure, GetLastError());
    }
    if (returned != sizeof block || !capabilities_valid(block)) {
        return windows_failure("Invalid Quarrow capabilities", ERROR_REVISION_MISMATCH);
    }
    return block;
}

Result<DriverCapabilities> read_driver_capabilities() {
    const Result<DriverHandle> handle = open_driver();
    if (handle.failed()) {
        return handle.failure();
    }
    return query_driver_capabilities(handle.value().get());
}

Result<DriverVersionInfo> query_driver_version() {
    const Result<DriverHandle> handle = open_driver();
    if (handle.failed()) {
        return handle.failure();
    }
    return query_driver_version(handle.value().get());
}

Result<DriverVersionInfo> query_driver_version(HANDLE handle) {
    DriverVersionInfo block{};
    DWORD returned = 0;
    if (!driver_operations().device_io_control(handle, IOCTL_GET_INTERFACE_VERSION, nullptr, 0, &block,
                                               sizeof block, &returned, nullptr)) {
        return windows_failure(io_control_failure, GetLastError());
    }
    if (returned != sizeof block || block.interface_version != interface_version) {
        return windows_failure("Quarrow ABI mismatch", ERROR_REVISION_MISMATCH);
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
