#pragma once
// The JSON objects of strokes. A keyboard stroke is {"code","information","state"}, a mouse stroke
// {"flags","information","rolling","state","x","y"}, every value an integer. Decoding fails with
// SdkError 87 (or, from the checked forms, the same refusal as a value); fields whose key is absent keep
// the value they had on entry.

#include "codec/strokes.hpp"
#include "errors/sdk_error.hpp"

#include <nlohmann/json.hpp>

namespace quarrow::codec {

void keyboard_stroke_from_json(const nlohmann::json& value, KeyboardStroke& stroke);
void mouse_stroke_from_json(const nlohmann::json& value, MouseStroke& stroke);

// Without raising: the refusal, or nothing when the stroke was decoded.
std::optional<Refusal> checked_keyboard_stroke_from_json(const nlohmann::json& value, KeyboardStroke& stroke);
std::optional<Refusal> checked_mouse_stroke_from_json(const nlohmann::json& value, MouseStroke& stroke);

// Every key of the record; unsigned fields as unsigned JSON integers, signed ones as signed.
nlohmann::json keyboard_stroke_to_json(const KeyboardStroke& stroke);
nlohmann::json mouse_stroke_to_json(const MouseStroke& stroke);

} // namespace quarrow::codec
