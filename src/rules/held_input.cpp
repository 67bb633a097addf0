#include "rules/held_input.hpp"

#include "rules/key_names.hpp"

namespace quarrow::rules {

std::optional<std::uint16_t> key_slot_of(const codec::KeyboardStroke& stroke) noexcept {
    if (stroke.code == 0 || stroke.code > 0xFF || (stroke.state & key_e1_bit) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(
        key_slot(Key{static_cast<std::uint8_t>(stroke.code), (stroke.state & key_extended_bit) != 0}));
}

void note_held(HeldInput& held, const codec::KeyboardStroke& stroke) noexcept {
    if (const auto slot = key_slot_of(stroke)) {
        held.set(*slot, (stroke.state & key_up_bit) == 0);
    }
}

void note_held(HeldInput& held, const codec::MouseStroke& stroke) noexcept {
    for (auto button = MouseInput::left; is_button(button);
         button = static_cast<MouseInput>(static_cast<unsigned>(button) + 1)) {
        if ((stroke.state & button_down_bit(button)) != 0) {
            held.set(mouse_slot(button));
        }
        if ((stroke.state & button_up_bit(button)) != 0) {
            held.reset(mouse_slot(button));
        }
    }
}

} // namespace quarrow::rules
