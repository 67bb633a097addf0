// Device details: a device's readiness, asked only to explain why the driver refused a capture context.
#include "driver/driver_context.hpp"

#include "driver/driver_operations.hpp"

namespace quarrow::driver {
namespace {

constexpr std::uint32_t current_layout = 2;
constexpr std::uint32_t legacy_layout = 1;
constexpr std::uint32_t ready_and_unsupported = 3;

// A driver without device details answers one of these.
bool means_no_details(DWORD code) noexcept {
    return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER;
}

// Issues the request; 0 when the driver answered, else the request's error. `returned` is the reply size.
DWORD request_details(HANDLE handle, std::uint32_t layout, std::uint32_t family, std::uint32_t ordinal,
                      DeviceDetails& details, DWORD& returned) noexcept {
    DeviceDetailsRequest request{layout, family, ordinal, 1};
    details = DeviceDetails{};
    returned = 0;
    if (!driver_operations().device_io_control(handle, IOCTL_GET_DEVICE_DETAILS, &request, sizeof request,
                                               &details, sizeof details, &returned, nullptr)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

bool details_valid(const DeviceDetails& details, DWORD returned, std::uint32_t layout,
                   std::uint32_t family) noexcept {
    if (returned != sizeof details || details.size != sizeof details || details.layout != layout ||
        details.family != family || details.device_id == 0 || details.reserved0 != 0 ||
        details.reserved1 != 0) {
        return false;
    }
    if (layout == legacy_layout) {
        return details.readiness_state == 0 && details.problem_bits == 0;
    }
    return details.readiness_state >= 1 && details.readiness_state <= 4;
}

} // namespace

Result<DeviceDetailsResult> query_device_details(HANDLE handle, std::uint32_t family, std::uint32_t ordinal) {
    DeviceDetails details{};
    DWORD returned = 0;
    std::uint32_t layout = current_layout;
    DWORD error = request_details(handle, layout, family, ordinal, details, returned);
    if (means_no_details(error)) {
        layout = legacy_layout;
        error = request_details(handle, layout, family, ordinal, details, returned);
    }
    if (error != ERROR_SUCCESS) {
        return windows_failure("Quarrow DeviceIoControl", error);
    }
    if (!details_valid(details, returned, layout, family)) {
        return windows_failure("Invalid Quarrow device details", ERROR_INVALID_DATA);
    }
    // The legacy layout knows only whether the device is active.
    const std::uint32_t readiness =
        layout == current_layout ? details.readiness_state : ((details.status_flags & 1u) != 0 ? 2u : 1u);
    return DeviceDetailsResult{details, readiness};
}

Result<DWORD> diagnose_context_failure(HANDLE handle, std::uint8_t family_mask, DWORD code) {
    if (code != ERROR_DEVICE_NOT_CONNECTED && code != ERROR_NOT_READY) {
        return code;
    }
    bool found = false;
    bool any_not_ready = false;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        if ((family_mask & (1u << bit)) == 0) {
            continue;
        }
        for (std::uint32_t ordinal = 1; ordinal <= max_device_records; ++ordinal) {
            Result<DeviceDetailsResult> result = query_device_details(handle, bit + 1, ordinal);
            if (!result.failed()) {
                found = true;
                any_not_ready = any_not_ready || result.value().readiness_state != ready_and_unsupported;
                continue;
            }
            const DWORD reason = result.failure().code;
            if (reason == ERROR_DEVICE_NOT_CONNECTED) {
                if (ordinal == 1) {
                    return static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED);
                }
                break;
            }
            if (means_no_details(reason)) {
                return code;
            }
            return std::move(result.failure());
        }
    }
    if (found) {
        return static_cast<DWORD>(any_not_ready ? ERROR_NOT_READY : ERROR_NOT_SUPPORTED);
    }
    return code;
}

} // namespace quarrow::driver
