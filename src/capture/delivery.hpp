#pragma once
// Sends that are tried again: records the driver answered it did not take are offered once more, a
// bounded number of times. Used wherever a refusal would otherwise lose input or leave a key down: the
// hand-back of a batch when capture ends, the rules' output and the releases of what they hold. A reply
// that cannot be read is never tried again, since the driver may have taken its records already.

#include "driver/driver_context.hpp"
#include "driver/input.hpp"
#include "errors/result.hpp"

#include <cstddef>

namespace quarrow::capture {

// Sends of one run of records in all, the first included.
inline constexpr unsigned send_attempts = 3;

// Sends `count` records in order, the rest of a refused send again, up to send_attempts sends. The
// answer counts every record that went; its error is the last refusal's (0 once all went).
Result<driver::SendResult> send_retrying(driver::DriverContext& context,
                                         const driver::KeyboardInputRecord* records, std::size_t count);
Result<driver::SendResult> send_retrying(driver::DriverContext& context,
                                         const driver::MouseInputRecord* records, std::size_t count);

} // namespace quarrow::capture
