#pragma once
// The panic chord: physical keys that, held together, suspend every rule of a session at once, and
// resume them when held together again. It is matched on the keyboards' own strokes before any rule
// looks at them, so nothing the rules emit and nothing a host injects can complete it. docs/rules.md
// says what the system sees of the chord's own keys.
//
//     std::array<HeldInput, 21> held;                 // what each device holds, before the stroke
//     if (completes_panic_chord(document.panic_chord, held, 1, stroke)) {
//         events = engine.panic(1, stroke, now_us);   // suspends, or resumes
//     }

#include "codec/strokes.hpp"
#include "rules/held_input.hpp"
#include "rules/key_names.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarrow::rules {

// The chord of a document without "panic_chord": both Shift keys and Escape. No shortcut holds both
// Shift keys, and Escape under them is what programs read as "cancel".
inline constexpr std::array<std::string_view, 3> default_panic_chord = {"ShiftLeft", "ShiftRight", "Escape"};
inline constexpr std::size_t min_panic_chord_keys = 2;
inline constexpr std::size_t max_panic_chord_keys = 8;

// The default chord by slot.
HeldInput default_panic_chord_keys() noexcept;

// Whether every key of the chord is down on some keyboard (1..10 of `held`), or is `slot`.
bool chord_down_with(const HeldInput& chord, std::span<const HeldInput> held, std::size_t slot) noexcept;

// Whether a keyboard stroke of `device` completes the chord: it is the press (not a repeat) of one of the
// chord's keys, and each of the chord's other keys is down on some keyboard. `held` is what each device
// holds down before the stroke, indexed by device number; keyboards are 1..10. A chord that is off
// (no keys) is never completed. Inline: the capture thread asks it of every keyboard record, and most
// are not a chord key's press.
inline bool completes_panic_chord(const HeldInput& chord, std::span<const HeldInput> held,
                                  std::int32_t device, const codec::KeyboardStroke& stroke) noexcept {
    if ((stroke.state & (key_up_bit | key_e1_bit)) != 0 || stroke.code == 0 || stroke.code > 0xFF) {
        return false;
    }
    const std::size_t slot = stroke.code + ((stroke.state & key_extended_bit) != 0 ? 256U : 0U);
    if (!chord[slot] || device < 1 || static_cast<std::size_t>(device) >= held.size() ||
        held[static_cast<std::size_t>(device)][slot]) {
        return false;
    }
    return chord_down_with(chord, held, slot);
}

} // namespace quarrow::rules
