#include "rules/held_input.hpp"

#include "rules/key_names.hpp"

namespace quarrow::rules {

void HeldInput::note(const codec::KeyboardStroke& stroke) noexcept {
    if (stroke.code == 0 || stroke.code > 0xFF || (stroke.state & key_e1_bit) != 0) {
        return;
    }
    const std::size_t slot =
        key_slot(Key{static_cast<std::uint8_t>(stroke.code), (stroke.state & key_extended_bit) != 0});
    slots_.set(slot, (stroke.state & key_up_bit) == 0);
}

void HeldInput::note(const codec::MouseStroke& stroke) noexcept {
    for (auto button = MouseInput::left; is_button(button);
         button = static_cast<MouseInput>(static_cast<unsigned>(button) + 1)) {
        if ((stroke.state & button_down_bit(button)) != 0) {
            slots_.set(mouse_slot(button));
        }
        if ((stroke.state & button_up_bit(button)) != 0) {
            slots_.reset(mouse_slot(button));
        }
    }
}

} // namespace quarrow::rules
