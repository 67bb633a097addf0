// The deadline of a wait in milliseconds: as far ahead as asked, and the clock's last instant for a
// timeout beyond the clock's range, never an instant in the past.
#include "platform/deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(Deadline, LiesAsFarAheadAsAsked) {
    const std::uint64_t timeouts[] = {0, 1, 1000, 4'294'967'295, 86'400'000'000};
    for (const std::uint64_t timeout : timeouts) {
        const auto before = steady_clock::now();
        const auto deadline = quarrow::deadline_after(timeout);
        const auto after = steady_clock::now();
        EXPECT_GE(deadline, before + milliseconds(timeout)) << timeout;
        EXPECT_LE(deadline, after + milliseconds(timeout)) << timeout;
    }
}

TEST(Deadline, BeyondTheClocksRangeIsItsLastInstant) {
    // 9,223,372,036,854 ms is the most whose nanoseconds the clock's count holds, and then only at its
    // epoch; each of these overflows the count when added to the clock's reading.
    const std::uint64_t timeouts[] = {9'223'372'036'854, 9'223'372'036'855, 9'223'372'036'854'775'807,
                                      18'446'744'073'709'551'615u};
    ASSERT_GT(steady_clock::now().time_since_epoch(), std::chrono::nanoseconds(775'807));
    for (const std::uint64_t timeout : timeouts) {
        EXPECT_EQ(quarrow::deadline_after(timeout), steady_clock::time_point::max()) << timeout;
    }
}

} // namespace
