#pragma once
// The order of the queued strokes across devices: the order in which they arrived.

#include "capture/session.hpp"

#include <cstdint>

namespace quarrow::capture {

// Called with state_lock held: the device whose front stroke arrived first of all queued strokes, or 0
// when every queue is empty.
std::int32_t oldest_queued_device(const Session& session) noexcept;

} // namespace quarrow::capture
