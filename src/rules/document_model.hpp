#pragma once
// The layout of a parsed rules document, as the engine reads it. Built only by parse_rules
// (document_parse.cpp); every index in it has been checked there, so the engine follows them without
// checking again.
//
// A section keeps one table per layer with an entry for every input slot (512 keyboard slots, code plus
// 256 for E0, then the nine mouse inputs), so that finding the rule of a key is one load per active
// layer.

#include "rules/device_match.hpp"
#include "rules/key_names.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::rules {

// The input slots of a device: keyboard keys, then mouse inputs.
inline constexpr std::size_t slot_count = key_slot_count + mouse_input_count;
constexpr std::size_t mouse_slot(MouseInput input) noexcept {
    return key_slot_count + static_cast<std::size_t>(input);
}
constexpr bool is_mouse_slot(std::size_t slot) noexcept {
    return slot >= key_slot_count;
}

inline constexpr std::uint16_t no_action = 0xFFFF;
inline constexpr std::uint8_t base_layer = 0;
inline constexpr std::size_t max_layers = 32;
inline constexpr std::size_t max_one_shots = 8;
inline constexpr std::size_t max_combo_keys = 8;

// One output of a chord: a keyboard key, a mouse button, or a notch of the wheel.
struct Output {
    enum class Kind : std::uint8_t { key, button, wheel };
    Kind kind = Kind::key;
    Key key{};
    MouseInput input = MouseInput::left;
};

// Keys and buttons pressed in order and released in the opposite order: modifiers first, the key last.
// A wheel notch, only ever last, has no release.
struct Chord {
    std::vector<Output> outputs;
};

enum class ActionKind : std::uint8_t {
    key,            // a chord, held while the key is held
    sequence,       // taps and delays, played once per press
    block,          // nothing
    pass,           // the stroke itself, unchanged
    host,           // the stroke itself, handed to the host
    layer,          // a layer, active while the key is held
    toggle,         // a layer turned on or off at each press
    switch_to,      // a layer turned on, every other toggled layer off
    one_shot,       // a chord held for the next key
    one_shot_layer, // a layer active for the next key
    tap_hold,       // one action when tapped, another when held
};

enum class Decision : std::uint8_t {
    timeout,         // hold only once held for the timeout
    permissive_hold, // also hold when another key is pressed and released while it is held
    hold_on_press,   // also hold as soon as another key is pressed while it is held
};

// What the member that names an action holds.
enum class ActionArgument : std::uint8_t {
    chord,     // key names joined by "+"
    steps,     // an array of taps, delays and texts
    yes,       // true (the kind's name alone, as a text, means the same)
    layer,     // a layer's name, not "base"
    any_layer, // a layer's name, "base" too
    tap_hold,  // "tap" and "hold" beside it, each an action
};

// The one table of a document's actions: the member that names each kind in an action object, in the
// order the parser looks for them. The JSON Schema (docs/rules.schema.json), the package's types, the
// fuzzer and the parser's messages are checked against it or built from it.
struct ActionName {
    std::string_view member;
    ActionKind kind;
    ActionArgument argument;
};
inline constexpr std::array<ActionName, 11> action_names = {{
    {"key", ActionKind::key, ActionArgument::chord},
    {"sequence", ActionKind::sequence, ActionArgument::steps},
    {"block", ActionKind::block, ActionArgument::yes},
    {"pass", ActionKind::pass, ActionArgument::yes},
    {"host", ActionKind::host, ActionArgument::yes},
    {"layer", ActionKind::layer, ActionArgument::layer},
    {"toggle", ActionKind::toggle, ActionArgument::layer},
    {"switch", ActionKind::switch_to, ActionArgument::any_layer},
    {"one_shot", ActionKind::one_shot, ActionArgument::chord},
    {"one_shot_layer", ActionKind::one_shot_layer, ActionArgument::layer},
    {"tap", ActionKind::tap_hold, ActionArgument::tap_hold},
}};
static_assert(action_names.size() == static_cast<std::size_t>(ActionKind::tap_hold) + 1,
              "every action kind has its name");

// A tap-hold's "decision" values, by Decision.
inline constexpr std::array<std::string_view, 3> decision_names = {"timeout", "permissive_hold",
                                                                   "hold_on_press"};

struct Step {
    enum class Kind : std::uint8_t { tap, delay };
    Kind kind = Kind::tap;
    std::uint32_t chord = 0;   // tap
    std::int64_t delay_us = 0; // delay
};

struct Action {
    ActionKind kind = ActionKind::block;
    std::uint32_t chord = 0;      // key, one_shot
    std::uint32_t first_step = 0; // sequence: steps[first_step, first_step + step_count)
    std::uint32_t step_count = 0;
    std::uint8_t layer = 0;        // layer, toggle, switch_to, one_shot_layer
    std::uint16_t tap = no_action; // tap_hold
    std::uint16_t hold = no_action;
    std::int64_t timeout_us = 0;    // tap_hold
    std::int64_t prior_idle_us = 0; // tap_hold: a press this soon after another key's press is a tap
    Decision decision = Decision::timeout;
};

struct Combo {
    std::vector<std::uint16_t> slots; // two or more, distinct, in the order written
    std::uint16_t action = no_action;
    std::int64_t window_us = 0;
};

struct Match {
    std::optional<std::int32_t> device;
    std::optional<bool> keyboard; // kind: true keyboard, false mouse
    std::optional<std::uint16_t> vid;
    std::optional<std::uint16_t> pid;
    std::optional<std::uint16_t> rev;
    std::optional<std::uint8_t> mi;
    std::optional<std::uint8_t> col;
    std::optional<std::string> hardware_id; // pattern: '*' any run, '?' any one character, case ignored
};

// A condition on the application in front: one node of a tree kept flat in its section. An "all" node
// holds when every child holds (an object's members, none: always); "any" when one does; "negation"
// when its one child does not; the others compare a text of the focus with their pattern.
struct Condition {
    enum class Kind : std::uint8_t { all, any, negation, exe, path, window_class, title };
    Kind kind = Kind::all;
    std::string pattern;
    std::vector<std::uint16_t> children;
};
inline constexpr std::uint16_t no_condition = 0xFFFF;
inline constexpr std::size_t max_application_layers = 32;

// A layer that is active while its condition holds for the application in front.
struct ApplicationLayer {
    std::uint8_t layer = 0;
    std::uint16_t condition = 0;
};

struct Section {
    Match match;
    // The section's own condition: its rules apply to a press only while this holds (none: always).
    std::uint16_t when = no_condition;
    std::vector<ApplicationLayer> application_layers; // looked at in this order, after the held layers
    std::vector<Condition> conditions;
    std::optional<std::int32_t> keyboard_target; // where a mouse's key outputs go
    std::optional<std::int32_t> mouse_target;    // where a keyboard's button outputs go
    std::vector<std::string> layer_names;        // [0] is "base"
    std::vector<std::array<std::uint16_t, slot_count>> layers;
    std::vector<Action> actions;
    std::vector<Chord> chords;
    std::vector<Step> steps;
    std::vector<Combo> combos;
    // Per slot: whether some combo holds it; per mouse input: whether any layer or combo has a rule for it.
    std::array<bool, slot_count> in_combo{};
    std::uint16_t mouse_rule_bits = 0; // button state bits (down and up) and wheel bits with a rule
};

class Document {
public:
    std::vector<Section> sections;
    // The keys of the panic chord, by keyboard slot; none when the document turns it off.
    std::bitset<slot_count> panic_chord;
    // Whether some section has a condition on the application in front, and whether one looks at titles:
    // the capture thread asks for the window in front only then.
    bool focus_conditions = false;
    bool title_conditions = false;
    // The normalized form as compact JSON text (rules_text). A new top-level member is written into it
    // in the order of its key.
    std::string normalized;
};

} // namespace quarrow::rules
