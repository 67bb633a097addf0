#pragma once
// The checks and the building of a rules document, shared by document_parse.cpp (the document, its
// sections, matches, layers and combos) and document_parse_actions.cpp (actions, chords, sequences).
// Every reader returns false after recording the first fault; nothing raises but std::bad_alloc.

#include "errors/result.hpp"
#include "rules/document_model.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::rules {

// Limits of a document, so that the engine's tables stay small, the memory a document takes stays a
// small multiple of its text, and every answer about it fits a response (docs/rules.md, "Limits").
inline constexpr std::size_t max_sections = 64;
inline constexpr std::size_t max_combos = 128;
inline constexpr std::size_t max_chord_outputs = 8;
inline constexpr std::size_t max_sequence_steps = 1024;
inline constexpr std::size_t max_layer_name = 64;
inline constexpr std::size_t max_actions = 0xFFFE;           // in one section
inline constexpr std::size_t max_document_actions = 262'144; // in the whole document
inline constexpr std::size_t max_document_steps = 1'048'576; // taps and delays, a text's characters too
inline constexpr std::size_t max_warnings = 256;             // listed; the rest are counted
// The normalized form's text, which "get_rules" answers inside {"ok":true,"result":{"rules":...}}: the
// response limit, 16 MiB, less room for that envelope.
inline constexpr std::size_t max_normalized_length = 16'777'216 - 1024;
inline constexpr std::int64_t max_delay_ms = 60000;
inline constexpr std::int64_t max_timeout_ms = 10000;
inline constexpr std::int64_t max_window_ms = 1000;
inline constexpr std::int64_t default_timeout_ms = 200;
inline constexpr std::int64_t default_window_ms = 50;
inline constexpr std::size_t max_condition_depth = 8;
inline constexpr std::size_t max_any_conditions = 16;
inline constexpr std::size_t max_section_conditions = 512;
inline constexpr std::size_t max_condition_pattern = 1024;

// A text as a JSON string, for the normalized form.
std::string quoted_json(std::string_view text);

// Texts joined into one, measured first: the normalized form is written with it.
template <typename... Parts> std::string joined(const Parts&... parts) {
    std::string text;
    text.reserve((std::string_view(parts).size() + ...));
    (text.append(std::string_view(parts)), ...);
    return text;
}

// A JSON pointer: the document's root is "", each member or element adds "/" and its escaped name.
std::string pointer_to(const std::string& parent, std::string_view token);
std::string pointer_to(const std::string& parent, std::size_t index);

// Where a value stands while the document is read: a chain of members and elements up to the root, on
// the reader's stack, written out as a JSON pointer only when a fault or a warning names it. Each one
// refers to its parent and to the member name it was made with, which must outlive it.
class Where {
public:
    Where() = default; // the document's root
    Where(const Where& parent, std::string_view member) noexcept : parent_(&parent), member_(member) {}
    Where(const Where& parent, std::size_t index) noexcept
        : parent_(&parent), index_(index), element_(true) {}

    std::string pointer() const;

private:
    const Where* parent_ = nullptr;
    std::string_view member_;
    std::size_t index_ = 0;
    bool element_ = false;
};
inline Where pointer_to(const Where& parent, std::string_view member) noexcept {
    return Where(parent, member);
}
inline Where pointer_to(const Where& parent, std::size_t index) noexcept {
    return Where(parent, index);
}

// Where an action stands, which decides the kinds it may take.
enum class ActionPlace : std::uint8_t {
    key,   // the rule of a key or button
    wheel, // the rule of a wheel direction: a notch has no hold
    tap,   // the tap of a tap-hold
    hold,  // the hold of a tap-hold
    combo, // the action of a combo
};

class DocumentParser {
public:
    // The whole document, or nothing after a fault.
    std::optional<Document> parse(const nlohmann::json& document);

    std::optional<Failure>& fault() noexcept { return fault_; }
    void warn_at(std::string pointer, std::string text);
    // The warnings, with a last one that counts those left out.
    std::vector<std::string> take_warnings();

private:
    bool fail(const Where& pointer, std::string text);
    void warn(const Where& pointer, std::string text);

    // "panic_chord": its keys, none for false; `normalized` its written form.
    bool parse_panic_chord(const nlohmann::json& value, const Where& pointer, std::bitset<slot_count>& keys,
                           std::string& normalized);
    bool parse_section(const nlohmann::json& value, const Where& pointer, Section& section,
                       std::string& normalized);
    bool parse_match(const nlohmann::json& value, const Where& pointer, Match& match,
                     nlohmann::json& normalized);
    bool parse_layers(const nlohmann::json& value, const Where& pointer, Section& section,
                      std::string& normalized);
    bool parse_combos(const nlohmann::json& value, const Where& pointer, Section& section,
                      std::string& normalized);
    // document_parse_conditions.cpp
    // A condition on the application in front, added to the section's conditions; at most
    // max_condition_depth deep, so that reading it recurses no deeper than that.
    bool parse_condition(const nlohmann::json& value, const Where& pointer, Section& section,
                         std::uint16_t& index, nlohmann::json& normalized, std::size_t depth = 1);
    bool parse_application_layers(const nlohmann::json& value, const Where& pointer, Section& section,
                                  nlohmann::json& normalized);
    bool add_condition(Section& section, Condition condition, const Where& pointer, std::uint16_t& index);

    // The input slot a layer member or combo key names, of the section's kind.
    bool parse_input(std::string_view name, const Where& pointer, std::size_t& slot);

    // document_parse_actions.cpp
    // An action added to the section's table; `index` is where it went, `normalized` its written form
    // (compact JSON text, members in the order of their keys).
    bool parse_action(const nlohmann::json& value, const Where& pointer, ActionPlace place, Section& section,
                      std::uint16_t& index, std::string& normalized);
    bool parse_action_object(const nlohmann::json& value, const Where& pointer, Section& section,
                             Action& action, std::string& normalized);
    bool parse_tap_hold(const nlohmann::json& value, const Where& pointer, Section& section, Action& action,
                        std::string& normalized);
    bool parse_sequence(const nlohmann::json& value, const Where& pointer, Section& section, Action& action,
                        std::string& normalized);
    // Key and button names joined by "+"; `wheel_last` allows a wheel direction as the last.
    bool parse_chord(const nlohmann::json& value, const Where& pointer, bool wheel_last, Section& section,
                     std::uint32_t& chord, std::string& text);
    bool parse_layer_name(const nlohmann::json& value, const Where& pointer, const Section& section,
                          bool base_allowed, std::uint8_t& layer);
    bool parse_milliseconds(const nlohmann::json& value, const Where& pointer, std::int64_t low,
                            std::int64_t high, std::int64_t& milliseconds);
    bool add_action(Section& section, const Action& action, const Where& pointer, std::uint16_t& index);

    std::optional<Failure> fault_;
    std::vector<std::string> warnings_;
    std::size_t warnings_left_out_ = 0;
    // What the whole document holds so far, against its limits.
    std::size_t document_actions_ = 0;
    std::size_t document_steps_ = 0;
    // The section being read: its kind (nothing when it may meet both) and the layers its rules reach.
    std::optional<bool> keyboard_section_;
    std::vector<bool> reached_layers_;
    bool title_conditions_ = false;
    // The section's chord for each character a text types, no_chord until one does.
    static constexpr std::uint32_t no_chord = 0xFFFFFFFF;
    std::array<std::uint32_t, 128> typed_chords_{};
};

} // namespace quarrow::rules
