#pragma once
// The checks and the building of a rules document, shared by document_parse.cpp (the document, its
// sections, matches, layers and combos) and document_parse_actions.cpp (actions, chords, sequences).
// Every reader returns false after recording the first fault; nothing raises but std::bad_alloc.

#include "errors/result.hpp"
#include "rules/document_model.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::rules {

// Limits of a document, so that the engine's tables stay small.
inline constexpr std::size_t max_sections = 64;
inline constexpr std::size_t max_combos = 128;
inline constexpr std::size_t max_chord_outputs = 8;
inline constexpr std::size_t max_sequence_steps = 1024;
inline constexpr std::size_t max_layer_name = 64;
inline constexpr std::size_t max_actions = 0xFFFE;
inline constexpr std::int64_t max_delay_ms = 60000;
inline constexpr std::int64_t max_timeout_ms = 10000;
inline constexpr std::int64_t max_window_ms = 1000;
inline constexpr std::int64_t default_timeout_ms = 200;
inline constexpr std::int64_t default_window_ms = 50;
inline constexpr std::size_t max_condition_depth = 8;
inline constexpr std::size_t max_any_conditions = 16;
inline constexpr std::size_t max_section_conditions = 512;
inline constexpr std::size_t max_condition_pattern = 1024;

// A JSON pointer: the document's root is "", each member or element adds "/" and its escaped name.
std::string pointer_to(const std::string& parent, std::string_view token);
std::string pointer_to(const std::string& parent, std::size_t index);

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
    std::vector<std::string>& warnings() noexcept { return warnings_; }

private:
    bool fail(const std::string& pointer, std::string text);
    void warn(const std::string& pointer, std::string text);

    bool parse_section(const nlohmann::json& value, const std::string& pointer, Section& section,
                       nlohmann::json& normalized);
    bool parse_match(const nlohmann::json& value, const std::string& pointer, Match& match,
                     nlohmann::json& normalized);
    bool parse_layers(const nlohmann::json& value, const std::string& pointer, Section& section,
                      nlohmann::json& normalized);
    bool parse_combos(const nlohmann::json& value, const std::string& pointer, Section& section,
                      nlohmann::json& normalized);
    // document_parse_conditions.cpp
    // A condition on the application in front, added to the section's conditions.
    bool parse_condition(const nlohmann::json& value, const std::string& pointer, Section& section,
                         std::uint16_t& index, nlohmann::json& normalized, std::size_t depth = 1);
    bool parse_application_layers(const nlohmann::json& value, const std::string& pointer, Section& section,
                                  nlohmann::json& normalized);
    bool add_condition(Section& section, Condition condition, const std::string& pointer,
                       std::uint16_t& index);

    // The input slot a layer member or combo key names, of the section's kind.
    bool parse_input(std::string_view name, const std::string& pointer, std::size_t& slot);

    // document_parse_actions.cpp
    // An action added to the section's table; `index` is where it went, `normalized` its written form.
    bool parse_action(const nlohmann::json& value, const std::string& pointer, ActionPlace place,
                      Section& section, std::uint16_t& index, nlohmann::json& normalized);
    bool parse_action_object(const nlohmann::json& value, const std::string& pointer, Section& section,
                             Action& action, nlohmann::json& normalized);
    bool parse_tap_hold(const nlohmann::json& value, const std::string& pointer, Section& section,
                        Action& action, nlohmann::json& normalized);
    bool parse_sequence(const nlohmann::json& value, const std::string& pointer, Section& section,
                        Action& action, nlohmann::json& normalized);
    // Key and button names joined by "+"; `wheel_last` allows a wheel direction as the last.
    bool parse_chord(const nlohmann::json& value, const std::string& pointer, bool wheel_last,
                     Section& section, std::uint32_t& chord, std::string& text);
    bool parse_layer_name(const nlohmann::json& value, const std::string& pointer, const Section& section,
                          bool base_allowed, std::uint8_t& layer);
    bool parse_milliseconds(const nlohmann::json& value, const std::string& pointer, std::int64_t low,
                            std::int64_t high, std::int64_t& milliseconds);
    bool add_action(Section& section, const Action& action, const std::string& pointer, std::uint16_t& index);

    std::optional<Failure> fault_;
    std::vector<std::string> warnings_;
    // The section being read: its kind (nothing when it may meet both) and the layers its rules reach.
    std::optional<bool> keyboard_section_;
    std::vector<bool> reached_layers_;
    bool title_conditions_ = false;
};

} // namespace quarrow::rules
