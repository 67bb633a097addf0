// The actions of a rules document: what a key, a wheel direction, a tap, a hold or a combo does.

#include "codec/ascii_text.hpp"
#include "rules/document_parse.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace quarrow::rules {
namespace {

using json = nlohmann::json;

// What an action may be, in the words of a refusal, from the table of actions: 'a key name, "block", ...,
// or an object with one of "key", ..., "one_shot_layer" or "tap" and "hold"'.
std::string action_list() {
    std::string words = "a key name, ";
    for (const ActionName& name : action_names) {
        if (name.argument == ActionArgument::yes) {
            words += joined("\"", name.member, "\", ");
        }
    }
    words += "or an object with one of ";
    for (std::size_t i = 0; i < action_names.size(); ++i) {
        words += i == 0 ? "" : i + 1 == action_names.size() ? " or " : ", ";
        words += joined("\"", action_names[i].member, "\"");
        words += action_names[i].argument == ActionArgument::tap_hold ? " and \"hold\"" : "";
    }
    return words;
}

using codec::in_quotes;

// Whether `text` is `word` (lower case) without regard to case.
constexpr bool is_word(std::string_view text, std::string_view word) noexcept {
    return codec::same_ignoring_case(text, word);
}

std::string output_text(const Output& output) {
    if (output.kind == Output::Kind::key) {
        return key_text(output.key);
    }
    return std::string(mouse_input_text(output.input));
}

// The keys of a US layout for the printable ASCII characters: the key's name and whether Shift goes
// with it; tab and line feed too.
struct TypedKey {
    std::string_view key;
    bool shift;
};
std::optional<TypedKey> typed_key(char c) noexcept {
    static constexpr std::string_view digits = "1234567890";
    static constexpr std::string_view shifted_digits = "!@#$%^&*()";
    static constexpr std::array<std::string_view, 10> digit_keys = {"1", "2", "3", "4", "5",
                                                                    "6", "7", "8", "9", "0"};
    static constexpr std::array<std::string_view, 26> letters = {"A", "B", "C", "D", "E", "F", "G", "H", "I",
                                                                 "J", "K", "L", "M", "N", "O", "P", "Q", "R",
                                                                 "S", "T", "U", "V", "W", "X", "Y", "Z"};
    struct Punctuation {
        char plain;
        char shifted;
        std::string_view key;
    };
    static constexpr std::array<Punctuation, 11> punctuation = {{
        {'-', '_', "Minus"},
        {'=', '+', "Equal"},
        {'[', '{', "BracketLeft"},
        {']', '}', "BracketRight"},
        {'\\', '|', "Backslash"},
        {';', ':', "Semicolon"},
        {'\'', '"', "Quote"},
        {'`', '~', "Backquote"},
        {',', '<', "Comma"},
        {'.', '>', "Period"},
        {'/', '?', "Slash"},
    }};
    if (c >= 'a' && c <= 'z') {
        return TypedKey{letters[static_cast<std::size_t>(c - 'a')], false};
    }
    if (c >= 'A' && c <= 'Z') {
        return TypedKey{letters[static_cast<std::size_t>(c - 'A')], true};
    }
    if (const auto at = digits.find(c); at != std::string_view::npos) {
        return TypedKey{digit_keys[at], false};
    }
    if (const auto at = shifted_digits.find(c); at != std::string_view::npos) {
        return TypedKey{digit_keys[at], true};
    }
    for (const Punctuation& entry : punctuation) {
        if (c == entry.plain || c == entry.shifted) {
            return TypedKey{entry.key, c == entry.shifted};
        }
    }
    switch (c) {
    case ' ':
        return TypedKey{"Space", false};
    case '\t':
        return TypedKey{"Tab", false};
    case '\n':
        return TypedKey{"Enter", false};
    default:
        return std::nullopt;
    }
}

} // namespace

bool DocumentParser::add_action(Section& section, const Action& action, const Where& pointer,
                                std::uint16_t& index) {
    if (section.actions.size() >= max_actions) {
        return fail(pointer, "too many actions in one section (at most " + std::to_string(max_actions) + ")");
    }
    if (document_actions_ >= max_document_actions) {
        return fail(pointer, "too many actions in one document (at most " +
                                 std::to_string(max_document_actions) + ")");
    }
    ++document_actions_;
    index = static_cast<std::uint16_t>(section.actions.size());
    section.actions.push_back(action);
    return true;
}

bool DocumentParser::parse_action(const json& value, const Where& pointer, ActionPlace place,
                                  Section& section, std::uint16_t& index, std::string& normalized) {
    Action action;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (is_word(text, "block")) {
            action.kind = ActionKind::block;
            normalized = R"({"block":true})";
        } else if (is_word(text, "pass")) {
            action.kind = ActionKind::pass;
            normalized = R"({"pass":true})";
        } else if (is_word(text, "host")) {
            action.kind = ActionKind::host;
            normalized = R"({"host":true})";
        } else {
            std::string chord_text;
            if (!parse_chord(value, pointer, true, section, action.chord, chord_text)) {
                return false;
            }
            action.kind = ActionKind::key;
            normalized = joined(R"({"key":)", quoted_json(chord_text), "}");
        }
    } else if (value.is_object()) {
        // A tap-hold where none may stand is refused before it is read, so that reading one action never
        // goes deeper than a tap-hold and its two actions, however deep the document nests them.
        if ((place == ActionPlace::tap || place == ActionPlace::hold || place == ActionPlace::combo) &&
            (value.contains("tap") || value.contains("hold"))) {
            return fail(pointer, "expected an action other than a tap-hold here");
        }
        if (!parse_action_object(value, pointer, section, action, normalized)) {
            return false;
        }
    } else {
        return fail(pointer, "expected an action: " + action_list());
    }
    const ActionKind kind = action.kind;
    if ((place == ActionPlace::tap || place == ActionPlace::hold || place == ActionPlace::combo) &&
        kind == ActionKind::tap_hold) {
        return fail(pointer, "expected an action other than a tap-hold here");
    }
    if (place == ActionPlace::combo && (kind == ActionKind::pass || kind == ActionKind::host ||
                                        kind == ActionKind::one_shot || kind == ActionKind::one_shot_layer)) {
        return fail(pointer,
                    "expected a key, sequence, block, layer, toggle or switch: a combo has no one stroke "
                    "to pass on and no one key to hold as a one-shot");
    }
    if (place == ActionPlace::wheel && (kind == ActionKind::layer || kind == ActionKind::one_shot ||
                                        kind == ActionKind::one_shot_layer || kind == ActionKind::tap_hold)) {
        return fail(pointer,
                    "a wheel notch is never held; expected a key, sequence, block, pass, host, toggle or "
                    "switch");
    }
    return add_action(section, action, pointer, index);
}

bool DocumentParser::parse_action_object(const json& value, const Where& pointer, Section& section,
                                         Action& action, std::string& normalized) {
    std::string_view kind;
    const ActionName* named = nullptr;
    for (const ActionName& candidate : action_names) {
        if (value.contains(candidate.member)) {
            if (named != nullptr) {
                return fail(pointer, "expected one action, not both " + in_quotes(kind) + " and " +
                                         in_quotes(candidate.member));
            }
            named = &candidate;
            kind = candidate.member;
        }
    }
    if (kind.empty()) {
        if (value.contains("hold")) {
            return fail(pointer_to(pointer, "tap"), "required: what a tap of the key does");
        }
        return fail(pointer, "expected an action: " + action_list());
    }
    if (named->argument == ActionArgument::tap_hold) {
        return parse_tap_hold(value, pointer, section, action, normalized);
    }
    // Every other kind takes one member, "key" also its "modifiers".
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (member.key() != kind && !(kind == "key" && member.key() == "modifiers")) {
            return fail(pointer_to(pointer, member.key()),
                        "unknown member of a " + in_quotes(kind) + " action");
        }
    }
    const json& argument = *value.find(kind);
    const Where at = pointer_to(pointer, kind);
    action.kind = named->kind;
    switch (named->argument) {
    case ActionArgument::chord:
        break;
    case ActionArgument::yes:
        if (!argument.is_boolean() || !argument.get<bool>()) {
            return fail(at, "expected true");
        }
        normalized = joined("{", quoted_json(kind), ":true}");
        return true;
    case ActionArgument::steps:
        return parse_sequence(argument, at, section, action, normalized);
    case ActionArgument::layer:
    case ActionArgument::any_layer:
        if (!parse_layer_name(argument, at, section, named->argument == ActionArgument::any_layer,
                              action.layer)) {
            return false;
        }
        normalized = joined("{", quoted_json(kind), ":", quoted_json(section.layer_names[action.layer]), "}");
        return true;
    case ActionArgument::tap_hold:
        return parse_tap_hold(value, pointer, section, action, normalized);
    }
    if (kind == "key") {
        std::string text;
        if (!parse_chord(argument, at, true, section, action.chord, text)) {
            return false;
        }
        auto modifiers = value.find("modifiers");
        if (modifiers != value.end()) {
            const Where modifiers_at = pointer_to(pointer, "modifiers");
            if (!modifiers->is_array() || modifiers->size() >= max_chord_outputs) {
                return fail(modifiers_at, "expected an array of key names");
            }
            Chord combined;
            std::string prefix;
            for (std::size_t i = 0; i < modifiers->size(); ++i) {
                std::uint32_t chord = 0;
                std::string part;
                if (!parse_chord((*modifiers)[i], pointer_to(modifiers_at, i), false, section, chord, part)) {
                    return false;
                }
                const auto& outputs = section.chords[chord].outputs;
                combined.outputs.insert(combined.outputs.end(), outputs.begin(), outputs.end());
                section.chords.pop_back();
                prefix += part + "+";
            }
            if (combined.outputs.size() + section.chords[action.chord].outputs.size() > max_chord_outputs) {
                return fail(modifiers_at,
                            "at most " + std::to_string(max_chord_outputs) + " keys in one chord");
            }
            auto& target = section.chords[action.chord].outputs;
            target.insert(target.begin(), combined.outputs.begin(), combined.outputs.end());
            text = prefix + text;
        }
        normalized = joined(R"({"key":)", quoted_json(text), "}");
        return true;
    }
    // A held chord for the next key: no wheel notch.
    std::string text;
    if (!parse_chord(argument, at, false, section, action.chord, text)) {
        return false;
    }
    normalized = joined("{", quoted_json(kind), ":", quoted_json(text), "}");
    return true;
}

bool DocumentParser::parse_tap_hold(const json& value, const Where& pointer, Section& section, Action& action,
                                    std::string& normalized) {
    action.kind = ActionKind::tap_hold;
    std::int64_t timeout = default_timeout_ms;
    std::int64_t prior_idle = 0;
    action.decision = Decision::timeout;
    std::string decision = "timeout";
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        const Where at = pointer_to(pointer, key);
        if (key == "tap" || key == "hold") {
            continue;
        }
        if (key == "timeout") {
            if (!parse_milliseconds(*member, at, 1, max_timeout_ms, timeout)) {
                return false;
            }
        } else if (key == "prior_idle") {
            if (!parse_milliseconds(*member, at, 0, max_timeout_ms, prior_idle)) {
                return false;
            }
        } else if (key == "decision") {
            const auto found = member->is_string() ? std::find(decision_names.begin(), decision_names.end(),
                                                               member->get_ref<const std::string&>())
                                                   : decision_names.end();
            if (found == decision_names.end()) {
                return fail(at, "expected \"timeout\", \"permissive_hold\" or \"hold_on_press\"");
            }
            action.decision = static_cast<Decision>(found - decision_names.begin());
            decision = *found;
        } else {
            return fail(
                at, "unknown member of a tap-hold; expected \"tap\", \"hold\", \"timeout\", \"decision\" or "
                    "\"prior_idle\"");
        }
    }
    auto hold = value.find("hold");
    if (hold == value.end()) {
        return fail(pointer_to(pointer, "hold"), "required: what holding the key does");
    }
    std::string tap_normalized;
    std::string hold_normalized;
    if (!parse_action(*value.find("tap"), pointer_to(pointer, "tap"), ActionPlace::tap, section, action.tap,
                      tap_normalized) ||
        !parse_action(*hold, pointer_to(pointer, "hold"), ActionPlace::hold, section, action.hold,
                      hold_normalized)) {
        return false;
    }
    action.timeout_us = timeout * 1000;
    action.prior_idle_us = prior_idle * 1000;
    normalized = joined(R"({"decision":)", quoted_json(decision), R"(,"hold":)", hold_normalized,
                        R"(,"prior_idle":)", std::to_string(prior_idle), R"(,"tap":)", tap_normalized,
                        R"(,"timeout":)", std::to_string(timeout), "}");
    return true;
}

bool DocumentParser::parse_sequence(const json& value, const Where& pointer, Section& section, Action& action,
                                    std::string& normalized) {
    if (!value.is_array() || value.empty()) {
        return fail(pointer, "expected an array of steps: key names, {\"delay\": ms} or {\"text\": \"...\"}");
    }
    action.kind = ActionKind::sequence;
    action.first_step = static_cast<std::uint32_t>(section.steps.size());
    std::string steps;
    const auto add_written = [&](const std::string& step) {
        steps += steps.empty() ? "" : ",";
        steps += step;
    };
    const auto add_step = [&](const Step& step, const Where& at) {
        if (section.steps.size() - action.first_step >= max_sequence_steps) {
            return fail(at,
                        "at most " + std::to_string(max_sequence_steps) + " taps and delays in one sequence");
        }
        if (document_steps_ >= max_document_steps) {
            return fail(at, "at most " + std::to_string(max_document_steps) +
                                " taps and delays in one document (a text's characters count one each)");
        }
        ++document_steps_;
        section.steps.push_back(step);
        return true;
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const json& entry = value[i];
        const Where at = pointer_to(pointer, i);
        if (entry.is_string()) {
            Step step;
            std::string text;
            if (!parse_chord(entry, at, true, section, step.chord, text) || !add_step(step, at)) {
                return false;
            }
            add_written(joined(R"({"key":)", quoted_json(text), "}"));
            continue;
        }
        if (!entry.is_object() || entry.size() != 1 ||
            !(entry.contains("delay") || entry.contains("text") || entry.contains("key"))) {
            return fail(at, "expected a key name, {\"key\": name}, {\"delay\": ms} or {\"text\": \"...\"}");
        }
        if (auto delay = entry.find("delay"); delay != entry.end()) {
            Step step;
            step.kind = Step::Kind::delay;
            std::int64_t milliseconds = 0;
            if (!parse_milliseconds(*delay, pointer_to(at, "delay"), 0, max_delay_ms, milliseconds)) {
                return false;
            }
            step.delay_us = milliseconds * 1000;
            if (!add_step(step, at)) {
                return false;
            }
            add_written(joined(R"({"delay":)", std::to_string(milliseconds), "}"));
        } else if (auto key = entry.find("key"); key != entry.end()) {
            Step step;
            std::string text;
            if (!parse_chord(*key, pointer_to(at, "key"), true, section, step.chord, text) ||
                !add_step(step, at)) {
                return false;
            }
            add_written(joined(R"({"key":)", quoted_json(text), "}"));
        } else {
            const json& text = *entry.find("text");
            const Where text_at = pointer_to(at, "text");
            if (!text.is_string() || text.get_ref<const std::string&>().empty()) {
                return fail(text_at, "expected a text of printable ASCII characters, tabs and line feeds");
            }
            for (char c : text.get_ref<const std::string&>()) {
                const auto typed = typed_key(c);
                if (!typed) {
                    const auto byte = static_cast<unsigned char>(c);
                    return fail(text_at,
                                "no key types the byte " + std::to_string(byte) +
                                    " on a US layout; expected printable ASCII, tabs and line feeds");
                }
                // One chord per character a section types, however often it types it.
                std::uint32_t& chord = typed_chords_[static_cast<unsigned char>(c)];
                if (chord == no_chord) {
                    Chord typed_chord;
                    if (typed->shift) {
                        typed_chord.outputs.push_back(
                            Output{Output::Kind::key, *find_key("ShiftLeft"), MouseInput::left});
                    }
                    typed_chord.outputs.push_back(
                        Output{Output::Kind::key, *find_key(typed->key), MouseInput::left});
                    chord = static_cast<std::uint32_t>(section.chords.size());
                    section.chords.push_back(std::move(typed_chord));
                }
                Step step;
                step.chord = chord;
                if (!add_step(step, text_at)) {
                    return false;
                }
            }
            add_written(joined(R"({"text":)", quoted_json(text.get_ref<const std::string&>()), "}"));
        }
    }
    action.step_count = static_cast<std::uint32_t>(section.steps.size() - action.first_step);
    normalized = joined(R"({"sequence":[)", steps, "]}");
    return true;
}

bool DocumentParser::parse_chord(const json& value, const Where& pointer, bool wheel_last, Section& section,
                                 std::uint32_t& chord, std::string& text) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        return fail(pointer, "expected key names joined by \"+\"");
    }
    const std::string& source = value.get_ref<const std::string&>();
    Chord result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = source.find('+', start);
        const std::string_view part = std::string_view(source).substr(
            start, end == std::string::npos ? std::string::npos : end - start);
        const bool last = end == std::string::npos;
        if (part.empty()) {
            return fail(pointer,
                        "expected key names joined by \"+\", not an empty name in " + in_quotes(source));
        }
        Output output;
        if (const auto key = find_key(part)) {
            output.kind = Output::Kind::key;
            output.key = *key;
        } else if (const auto input = find_mouse_input(part)) {
            output.input = *input;
            if (is_button(*input)) {
                output.kind = Output::Kind::button;
            } else if (last && wheel_last) {
                output.kind = Output::Kind::wheel;
            } else {
                return fail(pointer, "a wheel notch cannot be held; " + in_quotes(part) +
                                         " may only end a key action or a sequence's tap");
            }
        } else {
            return fail(pointer, "unknown key " + in_quotes(part));
        }
        if (result.outputs.size() >= max_chord_outputs) {
            return fail(pointer, "at most " + std::to_string(max_chord_outputs) + " keys in one chord");
        }
        for (const Output& earlier : result.outputs) {
            if (earlier.kind == output.kind && earlier.key == output.key && earlier.input == output.input) {
                return fail(pointer, "the same key twice in one chord: " + in_quotes(part));
            }
        }
        result.outputs.push_back(output);
        if (last) {
            break;
        }
        start = end + 1;
    }
    text.clear();
    for (const Output& output : result.outputs) {
        if (!text.empty()) {
            text += '+';
        }
        text += output_text(output);
    }
    chord = static_cast<std::uint32_t>(section.chords.size());
    section.chords.push_back(std::move(result));
    return true;
}

bool DocumentParser::parse_layer_name(const json& value, const Where& pointer, const Section& section,
                                      bool base_allowed, std::uint8_t& layer) {
    if (!value.is_string()) {
        return fail(pointer, "expected a layer name");
    }
    const std::string& name = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < section.layer_names.size(); ++i) {
        if (section.layer_names[i] == name) {
            if (i == base_layer && !base_allowed) {
                return fail(pointer, "the base layer is always active; expected another layer");
            }
            layer = static_cast<std::uint8_t>(i);
            reached_layers_[i] = true;
            return true;
        }
    }
    return fail(pointer, "unknown layer " + in_quotes(name));
}

} // namespace quarrow::rules
