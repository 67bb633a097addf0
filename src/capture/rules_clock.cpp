#include "capture/rules_clock.hpp"

#include "platform/win32.hpp"

namespace quarrow::capture {
namespace {

// Counts per second; the system fixes it at boot, so it is read once. Both calls cannot fail on any
// Windows since XP.
std::int64_t counter_frequency() noexcept {
    LARGE_INTEGER frequency{};
    (void)QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}

} // namespace

std::int64_t rules_clock_us() noexcept {
    static const std::int64_t frequency = counter_frequency();
    LARGE_INTEGER counter{};
    (void)QueryPerformanceCounter(&counter);
    const std::int64_t count = counter.QuadPart;
    // Split so that the product cannot overflow for any uptime.
    return count / frequency * 1'000'000 + count % frequency * 1'000'000 / frequency;
}

} // namespace quarrow::capture
