#pragma once
// Which keys and buttons a device holds down, as its own strokes show, by the engine's input slots. The
// engine keeps this for every device it is fed; a caller that feeds it only the strokes of devices with
// rules (the capture thread) keeps one per device itself and gives it to attach and replace, so that
// rules that start to apply to a device know which of its keys are already down.

#include "codec/strokes.hpp"
#include "rules/document_model.hpp"

#include <bitset>
#include <cstdint>
#include <optional>

namespace quarrow::rules {

// Keyboard slots and the five buttons' slots (document_model.hpp); wheel slots stay clear.
using HeldInput = std::bitset<slot_count>;

// The slot of a keyboard stroke's key; nothing for a key that no rule can name (no scan code, one above
// 0xFF, an E1 prefix).
std::optional<std::uint16_t> key_slot_of(const codec::KeyboardStroke& stroke) noexcept;

// Follows one stroke: a key or button goes down or up; a key without a slot and wheel notches change
// nothing.
void note_held(HeldInput& held, const codec::KeyboardStroke& stroke) noexcept;
void note_held(HeldInput& held, const codec::MouseStroke& stroke) noexcept;

} // namespace quarrow::rules
