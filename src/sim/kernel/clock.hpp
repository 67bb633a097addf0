#pragma once
// The machine's clock and its time scale. Internal to the kernel part of the simulator.

#include "sim/api/types.hpp"

#include <chrono>
#include <optional>

namespace sim::kernel {

// The real moment at which a wait of `milliseconds` simulated time ends; none for INFINITE.
std::optional<std::chrono::steady_clock::time_point> deadline_after(DWORD milliseconds) noexcept;

} // namespace sim::kernel
