#include "rules/panic_chord.hpp"

#include "rules/key_names.hpp"

namespace quarrow::rules {

HeldInput default_panic_chord_keys() noexcept {
    HeldInput keys;
    for (const std::string_view name : default_panic_chord) {
        if (const auto key = find_key(name)) {
            keys.set(key_slot(*key));
        }
    }
    return keys;
}

bool completes_panic_chord(const HeldInput& chord, std::span<const HeldInput> held, std::int32_t device,
                           const codec::KeyboardStroke& stroke) noexcept {
    if ((stroke.state & key_up_bit) != 0) {
        return false;
    }
    const auto slot = key_slot_of(stroke);
    if (!slot || !chord.test(*slot) || device < 1 || static_cast<std::size_t>(device) >= held.size() ||
        held[static_cast<std::size_t>(device)].test(*slot)) {
        return false;
    }
    HeldInput down;
    down.set(*slot);
    for (std::size_t keyboard = 1; keyboard <= 10 && keyboard < held.size(); ++keyboard) {
        down |= held[keyboard];
    }
    return (chord & ~down).none();
}

} // namespace quarrow::rules
