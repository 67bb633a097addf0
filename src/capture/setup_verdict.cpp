#include "capture/setup_verdict.hpp"

#include "platform/win32.hpp"

namespace quarrow::capture {

std::uint32_t setup_refusal_code(const setup::DeviceSetupReport& report) noexcept {
    if (report.error != 0) {
        return report.error;
    }
    if (report.restart_required) {
        return ERROR_SUCCESS_REBOOT_REQUIRED;
    }
    return report.succeeded ? 0 : ERROR_NOT_READY;
}

} // namespace quarrow::capture
