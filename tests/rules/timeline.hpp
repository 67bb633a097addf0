#pragma once
// Timelines for the rules engine's tests, written as short texts.
//
// Input, one per entry, at a time in milliseconds:
//   "1 CapsLock down", "1 CapsLock up"    a key of keyboard 1 (a second "down" while down is a repeat)
//   "11 MouseBack down", "11 WheelUp"     a button or a wheel notch of mouse 11
//   "11 move 5 -3"                        a movement of mouse 11
//   "release_all", "release_device 1"     the engine's releases
//   "replace"                             the timeline's second document takes over
//   "focus {\"exe\":\"wt.exe\"}"          the application in front from now on ("focus null": none)
// Output, one per event: "<ms> <inject|host|pass> <device> <what>", where <what> is a key or button
// and "down" or "up", a wheel notch ("WheelUp"), or a movement ("move 5 -3"), for example
// "0 inject 1 Escape down". Timers run at their own times between the inputs and after the last.

#include "rules/engine.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarrow::rules::test {

struct Input {
    std::int64_t ms;
    std::string what;
};

struct Timeline {
    std::string rules;                      // the document, as JSON text
    std::vector<DeviceDescription> devices; // attached before the first input, in this order
    std::vector<Input> input;
    std::string replacement = {}; // the document "replace" switches to
};

// The events of the timeline, or one entry "error: ..." when a document is refused.
std::vector<std::string> run(const Timeline& timeline);

// The text of one event.
std::string event_text(std::int64_t ms, const Event& event);

// The engine's keyboard stroke of a key ("CapsLock", "SC148") going down or up.
codec::KeyboardStroke key_stroke(const std::string& name, bool up);

} // namespace quarrow::rules::test
