#pragma once
// A rules document run against a timeline of input, with no capture session: what the "simulate_rules"
// operation answers. docs/api.md gives the request and the result.
//
// Arguments: {"rules": document, "devices": [{"device": N, "hardware_id": text}, ...] (optional),
// "input": [{"time": ms, "device": N, "keyboard" | "mouse": stroke}, ...], "until": ms (optional)}.
// Result: {"events": [{"device": N, "keyboard" | "mouse": stroke, "time": ms, "what": "inject" | "host" |
// "pass"}, ...], "warnings": [text, ...]}.

#include "errors/result.hpp"

#include <nlohmann/json.hpp>

namespace quarrow::rules {

// The result object, or the refusal (87) of a faulty document or timeline. Raises nothing but
// std::bad_alloc.
Result<nlohmann::json> simulate(const nlohmann::json& arguments);

} // namespace quarrow::rules
