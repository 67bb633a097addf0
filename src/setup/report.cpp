#include "setup/report.hpp"

namespace quarrow::setup {

void record_failure(DeviceSetupReport& report, std::uint32_t code) noexcept {
    if (report.error == 0) {
        report.error = code != 0 ? code : ERROR_GEN_FAILURE;
    }
}

} // namespace quarrow::setup
