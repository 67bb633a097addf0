#pragma once
// The deadline of a wait given in milliseconds, for the capture layer's waits and for the waits of the
// control calls above it.

#include <chrono>
#include <cstdint>

namespace quarrow {

// `milliseconds` from now on the steady clock; the clock's last instant when that lies beyond it, so that
// no timeout, however long, can come out as a deadline in the past.
std::chrono::steady_clock::time_point deadline_after(std::uint64_t milliseconds) noexcept;

} // namespace quarrow
