#pragma once
// The clock that the rules engine is given: monotonic microseconds from the performance counter, whose
// resolution (100 ns on current Windows) keeps tap-hold and combo decisions true to the input.

#include <cstdint>

namespace quarrow::capture {

// Microseconds since an arbitrary start; never goes backwards.
std::int64_t rules_clock_us() noexcept;

} // namespace quarrow::capture
