#pragma once
// Which conditions on the application in front hold, as the engine asks at each press.
//
// A section's conditions are summed up per focus in one mask: bit i for its application layer i, and
// `section_active_bit` for the section's own condition. A condition compares texts of the focus with
// patterns; a text that could not be read makes the comparison unknown, and "not" of an unknown is
// unknown too: a condition holds only when it is known to hold, so that a window whose process cannot be
// read never counts as a match, nor as a mismatch that a "not" would turn into one. With no window in
// front, every comparison is false (and "not" of one true).

#include "rules/document_model.hpp"
#include "rules/focus.hpp"

#include <cstdint>

namespace quarrow::rules {

inline constexpr std::uint64_t section_active_bit = std::uint64_t{1} << 63;

bool condition_holds(const Section& section, std::uint16_t condition, const Focus& focus) noexcept;

// The mask of the section's conditions that hold for the focus.
std::uint64_t focus_mask(const Section& section, const Focus& focus) noexcept;

} // namespace quarrow::rules
