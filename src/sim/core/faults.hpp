#pragma once
// Fault injection for the simulated machine: any simulated function can be made to fail once, on its
// n-th call from now, or always, with a chosen error. Every simulated function asks at its entry.

#include "sim/api/types.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sim::faults {

enum class Mode {
    once,   // the next call fails
    nth,    // the n-th call from now fails (n = 1 is the next call)
    always, // every call fails until cleared
};

void inject(std::string_view function, DWORD error, Mode mode = Mode::once, unsigned nth = 1);
void clear() noexcept;

// The error with which this call of `function` must fail, if any. Cheap when nothing is injected.
std::optional<DWORD> take(std::string_view function) noexcept;

// Calls that asked so far for `function` (counted only while a rule for it exists or counting is on).
unsigned calls(std::string_view function) noexcept;

// Counting of every simulated function's calls, rule or not, so that a test can find out which functions
// a piece of work calls and how often. Off after clear().
void count_calls(bool on) noexcept;
// The calls counted so far, by function.
std::map<std::string, unsigned, std::less<>> call_counts();

// Whether a once or n-th rule for `function` is still waiting to fire.
bool pending(std::string_view function) noexcept;

} // namespace sim::faults
