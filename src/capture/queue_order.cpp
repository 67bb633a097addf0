#include "capture/queue_order.hpp"

#include "capture/device_numbers.hpp"

namespace quarrow::capture {

std::int32_t oldest_queued_device(const Session& session) noexcept {
    QUARROW_ASSERT_HELD(session.state_lock);
    std::int32_t oldest = 0;
    std::uint64_t oldest_sequence = 0;
    for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
        const auto& queue = session.slots[static_cast<std::size_t>(device)].queue;
        if (!queue.empty() && (oldest == 0 || queue.front().sequence < oldest_sequence)) {
            oldest = device;
            oldest_sequence = queue.front().sequence;
        }
    }
    return oldest;
}

} // namespace quarrow::capture
