#include "platform/deadline.hpp"

#include <limits>
#include <type_traits>

namespace quarrow {

// The clock's reading is taken as a count of nanoseconds below.
static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);

std::chrono::steady_clock::time_point deadline_after(std::uint64_t milliseconds) noexcept {
    using std::chrono::steady_clock;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    constexpr std::uint64_t per_millisecond = 1'000'000;
    if (milliseconds > static_cast<std::uint64_t>(largest) / per_millisecond) {
        return steady_clock::time_point::max();
    }
    const std::int64_t span = static_cast<std::int64_t>(milliseconds * per_millisecond);
    const std::int64_t now = steady_clock::now().time_since_epoch().count();
    return steady_clock::time_point(steady_clock::duration(now > largest - span ? largest : now + span));
}

} // namespace quarrow
