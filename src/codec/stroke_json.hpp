#pragma once
// The JSON objects of strokes. A keyboard stroke is {"code","information","state"}, a mouse stroke
// {"flags","information","rolling","state","x","y"}, every value an integer. Decoding refuses a
// stroke with 87; fields whose key is absent keep
// the value they had on entry.

#include "codec/strokes.hpp"
#include "errors/result.hpp"

#include <nlohmann/json.hpp>

namespace quarrow::codec {

// Success, or the refusal of the first member (in ascending order of keys) that does not fit.
Result<void> keyboard_stroke_from_json(const nlohmann::json& value, KeyboardStroke& stroke);
Result<void> mouse_stroke_from_json(const nlohmann::json& value, MouseStroke& stroke);

// Every key of the record; unsigned fields as unsigned JSON integers, signed ones as signed.
nlohmann::json keyboard_stroke_to_json(const KeyboardStroke& stroke);
nlohmann::json mouse_stroke_to_json(const MouseStroke& stroke);

} // namespace quarrow::codec
