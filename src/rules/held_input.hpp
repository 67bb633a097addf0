#pragma once
// Which keys and buttons a device holds down, as its own strokes show. The engine keeps one for every
// device without rules, from the strokes it is fed; a caller that feeds the engine only the strokes of
// devices with rules (the capture thread) keeps one per device itself and gives it to attach and replace,
// so that rules that start to apply to a device know which of its keys are already down.

#include "codec/strokes.hpp"
#include "rules/document_model.hpp"

#include <bitset>

namespace quarrow::rules {

class HeldInput {
public:
    // A key without a name (no scan code, one above 0xFF, an E1 prefix) is not kept; neither are the
    // wheel's notches.
    void note(const codec::KeyboardStroke& stroke) noexcept;
    void note(const codec::MouseStroke& stroke) noexcept;
    void clear() noexcept { slots_.reset(); }
    void assign(const std::bitset<slot_count>& slots) noexcept { slots_ = slots; }

    // Keyboard slots and the five buttons' slots, as the engine numbers them (document_model.hpp).
    const std::bitset<slot_count>& slots() const noexcept { return slots_; }

private:
    std::bitset<slot_count> slots_;
};

} // namespace quarrow::rules
