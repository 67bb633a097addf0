#pragma once
// Strokes as the driver's input records: what an injection sends for a stroke, and what a device of the
// driver double produces for one.

#include "codec/strokes.hpp"
#include "driver/protocol.hpp"

#include <cstdint>

namespace quarrow::codec {

driver::KeyboardInputRecord keyboard_record(std::uint32_t source_id, const KeyboardStroke& stroke) noexcept;
// The wheel's signed "rolling" travels as the record's 16 bits of button data.
driver::MouseInputRecord mouse_record(std::uint32_t source_id, const MouseStroke& stroke) noexcept;

} // namespace quarrow::codec
