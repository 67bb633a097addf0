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

bool chord_down_with(const HeldInput& chord, std::span<const HeldInput> held, std::size_t slot) noexcept {
    HeldInput down;
    down.set(slot);
    for (std::size_t keyboard = 1; keyboard <= 10 && keyboard < held.size(); ++keyboard) {
        down |= held[keyboard];
    }
    return (chord & ~down).none();
}

} // namespace quarrow::rules
