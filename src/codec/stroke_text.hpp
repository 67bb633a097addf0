#pragma once
// The JSON text of strokes, appended to a text without building their JSON values: byte for byte the
// compact dump of keyboard_stroke_to_json and mouse_stroke_to_json, {"code":C,"information":I,"state":S}
// and {"flags":F,"information":I,"rolling":R,"state":S,"x":X,"y":Y}.

#include "codec/strokes.hpp"

#include <cstdint>
#include <string>

namespace quarrow::codec {

void append_keyboard_stroke_text(std::string& text, const KeyboardStroke& stroke);
void append_mouse_stroke_text(std::string& text, const MouseStroke& stroke);

// A JSON integer in decimal, as the compact dump writes it.
void append_integer_text(std::string& text, std::int64_t value);

// The most bytes that one stroke's text takes.
inline constexpr std::size_t max_stroke_text = 112;

} // namespace quarrow::codec
