#pragma once
// Which keys and buttons a device holds down, as its own strokes show, by the engine's input slots. The
// engine keeps this for every device it is fed; a caller that feeds it only the strokes of devices with
// rules (the capture thread) keeps one per device itself and gives it to attach and replace, so that
// rules that start to apply to a device know which of its keys are already down.

#include "codec/strokes.hpp"
#include "rules/document_model.hpp"
#include "rules/key_names.hpp"

#include <bitset>
#include <cstdint>
#include <optional>

namespace quarrow::rules {

// Keyboard slots and the five buttons' slots (document_model.hpp); wheel slots stay clear.
using HeldInput = std::bitset<slot_count>;

// The slot of a keyboard stroke's key; nothing for a key that no rule can name (no scan code, one above
// 0xFF, an E1 prefix).
inline std::optional<std::uint16_t> key_slot_of(const codec::KeyboardStroke& stroke) noexcept {
    if (stroke.code == 0 || stroke.code > 0xFF || (stroke.state & key_e1_bit) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(
        key_slot(Key{static_cast<std::uint8_t>(stroke.code), (stroke.state & key_extended_bit) != 0}));
}

// Follows one stroke: a key or button goes down or up; a key without a slot and wheel notches change
// nothing. Inline: the capture thread notes every record of every device.
inline void note_held(HeldInput& held, const codec::KeyboardStroke& stroke) noexcept {
    // A slot is below key_slot_count, inside the set: no range check needed.
    if (const auto slot = key_slot_of(stroke)) {
        held[*slot] = (stroke.state & key_up_bit) == 0;
    }
}
inline void note_held(HeldInput& held, const codec::MouseStroke& stroke) noexcept {
    for (auto button = MouseInput::left; is_button(button);
         button = static_cast<MouseInput>(static_cast<unsigned>(button) + 1)) {
        if ((stroke.state & button_down_bit(button)) != 0) {
            held[mouse_slot(button)] = true;
        }
        if ((stroke.state & button_up_bit(button)) != 0) {
            held[mouse_slot(button)] = false;
        }
    }
}

} // namespace quarrow::rules
