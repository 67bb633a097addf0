#pragma once
// Fault injection for the simulated machine: any simulated function can be made to fail once, on its
// n-th call from now, or always, with a chosen error. Every simulated function asks at its entry.

#include "sim/api/types.hpp"

#include <optional>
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

} // namespace sim::faults
