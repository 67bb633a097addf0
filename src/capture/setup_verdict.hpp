#pragma once
// What the device setup pass's report means for a capture session that is being created.

#include "setup/report.hpp"

#include <cstdint>

namespace quarrow::capture {

// 0 when the pass was clean (succeeded, no error, no restart pending); otherwise the code that refuses
// the session: the pass's own error, else 3010 when Windows must restart first, else 21.
std::uint32_t setup_refusal_code(const setup::DeviceSetupReport& report) noexcept;

} // namespace quarrow::capture
