#pragma once
// Strokes as the driver's input records and back: what an injection sends for a stroke, what a device of
// the driver double produces for one, and the stroke that a record read from the driver carries.

#include "codec/strokes.hpp"
#include "driver/protocol.hpp"

#include <cstdint>

namespace quarrow::codec {

driver::KeyboardInputRecord keyboard_record(std::uint32_t source_id, const KeyboardStroke& stroke) noexcept;
// The wheel's signed "rolling" travels as the record's 16 bits of button data.
driver::MouseInputRecord mouse_record(std::uint32_t source_id, const MouseStroke& stroke) noexcept;

// The stroke of a record; the source id is the caller's to keep.
KeyboardStroke keyboard_stroke(const driver::KeyboardInputRecord& record) noexcept;
MouseStroke mouse_stroke(const driver::MouseInputRecord& record) noexcept;

} // namespace quarrow::codec
