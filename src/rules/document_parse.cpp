#include "rules/document_parse.hpp"
#include "codec/ascii_text.hpp"
#include "codec/device_numbers.hpp"
#include "rules/document.hpp"
#include "rules/panic_chord.hpp"

#include <algorithm>
#include <utility>

namespace quarrow::rules {
namespace {

using json = nlohmann::json;

using codec::hex_digit_value;
using codec::in_quotes;

// A number of at most `max`, given as a JSON integer or as 1..`digits` hex digits with an optional "0x".
std::optional<std::uint32_t> hex_field(const json& value, std::uint32_t max, std::size_t digits) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= max) {
            return static_cast<std::uint32_t>(number);
        }
        return std::nullopt;
    }
    if (!value.is_string()) {
        return std::nullopt;
    }
    std::string_view text = value.get_ref<const std::string&>();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
    }
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    std::uint32_t number = 0;
    for (char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0) {
            return std::nullopt;
        }
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    return number;
}

std::string hex4(std::uint16_t value) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[value & 0xFU];
        value = static_cast<std::uint16_t>(value >> 4U);
    }
    return text;
}

std::optional<std::int32_t> integer_in(const json& value, std::int32_t low, std::int32_t high) {
    if (!value.is_number_integer()) {
        return std::nullopt;
    }
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high) ||
            (low > 0 && number < static_cast<std::uint64_t>(low))) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(number);
}

// Whether every condition of `earlier` is also a condition of `later`, with the same value: then every
// device that `later` matches is matched by `earlier` first.
bool covers(const Match& earlier, const Match& later) {
    const auto same = [](const auto& a, const auto& b) { return !a || (b && *a == *b); };
    const bool pattern =
        !earlier.hardware_id ||
        (later.hardware_id && codec::same_ignoring_case(*earlier.hardware_id, *later.hardware_id));
    return same(earlier.device, later.device) && same(earlier.keyboard, later.keyboard) &&
           same(earlier.vid, later.vid) && same(earlier.pid, later.pid) && same(earlier.rev, later.rev) &&
           same(earlier.mi, later.mi) && same(earlier.col, later.col) && pattern;
}

// The kind a match implies: its "kind", or the family of its device number.
std::optional<bool> implied_kind(const Match& match) {
    if (match.keyboard) {
        return match.keyboard;
    }
    if (match.device) {
        return codec::is_keyboard_device(*match.device);
    }
    return std::nullopt;
}

} // namespace

std::string pointer_to(const std::string& parent, std::string_view token) {
    std::string pointer = parent;
    pointer += '/';
    for (char c : token) {
        if (c == '~') {
            pointer += "~0";
        } else if (c == '/') {
            pointer += "~1";
        } else {
            pointer += c;
        }
    }
    return pointer;
}

std::string quoted_json(std::string_view text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string pointer_to(const std::string& parent, std::size_t index) {
    return parent + "/" + std::to_string(index);
}

std::string Where::pointer() const {
    std::vector<const Where*> chain;
    for (const Where* at = this; at->parent_ != nullptr; at = at->parent_) {
        chain.push_back(at);
    }
    std::string pointer;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
        pointer = (*at)->element_ ? pointer_to(pointer, (*at)->index_) : pointer_to(pointer, (*at)->member_);
    }
    return pointer;
}

bool DocumentParser::fail(const Where& pointer, std::string text) {
    if (!fault_) {
        fault_ = invalid_parameter(pointer.pointer() + ": " + std::move(text));
    }
    return false;
}

void DocumentParser::warn(const Where& pointer, std::string text) {
    if (warnings_.size() >= max_warnings) {
        ++warnings_left_out_;
        return;
    }
    warn_at(pointer.pointer(), std::move(text));
}

void DocumentParser::warn_at(std::string pointer, std::string text) {
    if (warnings_.size() >= max_warnings) {
        ++warnings_left_out_;
        return;
    }
    warnings_.push_back(std::move(pointer) + ": " + std::move(text));
}

std::vector<std::string> DocumentParser::take_warnings() {
    if (warnings_left_out_ > 0) {
        warnings_.push_back("/devices: " + std::to_string(warnings_left_out_) +
                            " more warnings left out (at most " + std::to_string(max_warnings) +
                            " are listed)");
        warnings_left_out_ = 0;
    }
    return std::move(warnings_);
}

std::optional<Document> DocumentParser::parse(const json& document) {
    if (!document.is_object()) {
        fault_ = invalid_parameter("Rules must be an object");
        return std::nullopt;
    }
    const Where root;
    const json* devices = nullptr;
    const json* panic_chord = nullptr;
    for (auto member = document.begin(); member != document.end(); ++member) {
        if (member.key() == "devices") {
            devices = &*member;
        } else if (member.key() == "panic_chord") {
            panic_chord = &*member;
        } else if (member.key() == "$schema") {
            if (!member->is_string()) {
                fail(pointer_to(root, member.key()), "expected the schema's address as a string");
                return std::nullopt;
            }
        } else {
            fail(pointer_to(root, member.key()), "unknown member; expected \"devices\"");
            return std::nullopt;
        }
    }
    const Where devices_at = pointer_to(root, "devices");
    if (devices == nullptr) {
        fail(devices_at, "required: the array of device sections");
        return std::nullopt;
    }
    if (!devices->is_array() || devices->size() > max_sections) {
        fail(devices_at, "expected an array of at most " + std::to_string(max_sections) + " device sections");
        return std::nullopt;
    }
    Document result;
    result.panic_chord = default_panic_chord_keys();
    std::string normalized_chord;
    if (panic_chord != nullptr && !parse_panic_chord(*panic_chord, pointer_to(root, "panic_chord"),
                                                     result.panic_chord, normalized_chord)) {
        return std::nullopt;
    }
    // The normalized form is written section by section, so that no tree of the whole of it is ever
    // held, and measured as it grows: "get_rules" must be able to answer it.
    std::string& text = result.normalized;
    text = "{\"devices\":[";
    for (std::size_t i = 0; i < devices->size(); ++i) {
        Section section;
        std::string normalized;
        const Where at = pointer_to(devices_at, i);
        if (!parse_section((*devices)[i], at, section, normalized)) {
            return std::nullopt;
        }
        if (i > 0) {
            text += ',';
        }
        text += normalized;
        if (text.size() > max_normalized_length) {
            fail(at, "the rules up to here take more than " + std::to_string(max_normalized_length) +
                         " bytes in their normalized form, which \"get_rules\" answers");
            return std::nullopt;
        }
        result.focus_conditions = result.focus_conditions || !section.conditions.empty();
        result.sections.push_back(std::move(section));
    }
    text += ']';
    // Written back only when the document names it, so that a document without it reads back as before.
    if (panic_chord != nullptr) {
        text += R"(,"panic_chord":)";
        text += normalized_chord;
    }
    text += '}';
    if (text.size() > max_normalized_length) {
        fail(root, "the rules take more than " + std::to_string(max_normalized_length) +
                       " bytes in their normalized form, which \"get_rules\" answers");
        return std::nullopt;
    }
    for (std::size_t later = 0; later < result.sections.size(); ++later) {
        for (std::size_t earlier = 0; earlier < later; ++earlier) {
            Match a = result.sections[earlier].match;
            Match b = result.sections[later].match;
            a.keyboard = implied_kind(a);
            b.keyboard = implied_kind(b);
            if (covers(a, b)) {
                warn_at(pointer_to("/devices", later),
                        "never applies: every device it matches is matched first by " +
                            pointer_to("/devices", earlier));
                break;
            }
        }
    }
    result.title_conditions = title_conditions_;
    return result;
}

bool DocumentParser::parse_panic_chord(const json& value, const Where& pointer, std::bitset<slot_count>& keys,
                                       std::string& normalized) {
    if (value.is_boolean() && !value.get<bool>()) {
        keys.reset();
        normalized = "false";
        return true;
    }
    if (!value.is_array() || value.size() < min_panic_chord_keys || value.size() > max_panic_chord_keys) {
        return fail(pointer, "expected an array of " + std::to_string(min_panic_chord_keys) + " to " +
                                 std::to_string(max_panic_chord_keys) + " key names held together, or false");
    }
    keys.reset();
    normalized = "[";
    std::array<std::size_t, slot_count> first{};
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Where at = pointer_to(pointer, i);
        const json& name = value[i];
        if (!name.is_string()) {
            return fail(at, "expected a key name");
        }
        const std::string& text = name.get_ref<const std::string&>();
        const auto key = find_key(text);
        if (!key) {
            if (find_mouse_input(text)) {
                return fail(at, in_quotes(text) + " is a mouse input; the panic chord is of keyboard keys");
            }
            return fail(at, "unknown key " + in_quotes(text));
        }
        const std::size_t slot = key_slot(*key);
        if (keys.test(slot)) {
            return fail(at, "names the same key as " + pointer_to(pointer.pointer(), first[slot]));
        }
        keys.set(slot);
        first[slot] = i;
        if (i > 0) {
            normalized += ',';
        }
        normalized += quoted_json(key_text(*key));
    }
    normalized += ']';
    return true;
}

bool DocumentParser::parse_section(const json& value, const Where& pointer, Section& section,
                                   std::string& normalized) {
    if (!value.is_object()) {
        return fail(pointer, "expected a device section object");
    }
    // Its members in the order of their keys: "combos", "keyboard", "layers", "match", "mouse".
    std::string normalized_match = "{}";
    std::string normalized_keyboard;
    std::string normalized_mouse;
    std::string normalized_when;
    std::string normalized_application;
    const json* layers = nullptr;
    const json* combos = nullptr;
    const json* application_layers = nullptr;
    keyboard_section_.reset();
    typed_chords_.fill(no_chord);
    auto match = value.find("match");
    if (match != value.end()) {
        json match_fields;
        if (!parse_match(*match, pointer_to(pointer, "match"), section.match, match_fields)) {
            return false;
        }
        normalized_match = match_fields.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    keyboard_section_ = implied_kind(section.match);
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        const Where at = pointer_to(pointer, key);
        if (key == "match") {
            continue;
        }
        if (key == "layers") {
            layers = &*member;
        } else if (key == "combos") {
            combos = &*member;
        } else if (key == "application_layers") {
            application_layers = &*member;
        } else if (key == "when") {
            json when_fields;
            if (!parse_condition(*member, at, section, section.when, when_fields)) {
                return false;
            }
            normalized_when =
                joined(R"(,"when":)", when_fields.dump(-1, ' ', false, json::error_handler_t::replace));
        } else if (key == "keyboard") {
            const auto device = integer_in(*member, 1, 10);
            if (!device) {
                return fail(at, "expected a keyboard's device number, 1 to 10");
            }
            if (keyboard_section_ == true) {
                return fail(at,
                            "a keyboard's keys go to the keyboard itself; this member is for mouse sections");
            }
            section.keyboard_target = *device;
            normalized_keyboard = joined(R"(,"keyboard":)", std::to_string(*device));
        } else if (key == "mouse") {
            const auto device = integer_in(*member, 11, 20);
            if (!device) {
                return fail(at, "expected a mouse's device number, 11 to 20");
            }
            if (keyboard_section_ == false) {
                return fail(at,
                            "a mouse's buttons go to the mouse itself; this member is for keyboard sections");
            }
            section.mouse_target = *device;
            normalized_mouse = joined(R"(,"mouse":)", std::to_string(*device));
        } else {
            return fail(at,
                        "unknown member; expected \"match\", \"when\", \"layers\", \"application_layers\", "
                        "\"combos\", \"keyboard\" or \"mouse\"");
        }
    }
    std::string normalized_layers;
    static const json no_layers(json::value_t::object);
    if (!parse_layers(layers != nullptr ? *layers : no_layers, pointer_to(pointer, "layers"), section,
                      normalized_layers)) {
        return false;
    }
    std::string normalized_combos = "[]";
    if (combos != nullptr &&
        !parse_combos(*combos, pointer_to(pointer, "combos"), section, normalized_combos)) {
        return false;
    }
    if (application_layers != nullptr) {
        json application_fields;
        if (!parse_application_layers(*application_layers, pointer_to(pointer, "application_layers"), section,
                                      application_fields)) {
            return false;
        }
        if (!application_fields.empty()) {
            normalized_application =
                joined(R"("application_layers":)",
                       application_fields.dump(-1, ' ', false, json::error_handler_t::replace), ",");
        }
    }
    normalized = joined("{", normalized_application, R"("combos":)", normalized_combos, normalized_keyboard,
                        R"(,"layers":)", normalized_layers, R"(,"match":)", normalized_match,
                        normalized_mouse, normalized_when, "}");
    for (std::size_t layer = 1; layer < section.layer_names.size(); ++layer) {
        if (!reached_layers_[layer]) {
            warn(pointer_to(pointer_to(pointer, "layers"), section.layer_names[layer]),
                 "no rule reaches this layer");
        }
    }
    for (std::size_t slot = key_slot_count; slot < slot_count; ++slot) {
        bool ruled = section.in_combo[slot];
        for (const auto& table : section.layers) {
            ruled = ruled || table[slot] != no_action;
        }
        if (ruled) {
            const auto input = static_cast<MouseInput>(slot - key_slot_count);
            if (is_button(input)) {
                section.mouse_rule_bits |=
                    static_cast<std::uint16_t>(button_down_bit(input) | button_up_bit(input));
            } else if (input == MouseInput::wheel_up || input == MouseInput::wheel_down) {
                section.mouse_rule_bits |= mouse_wheel_bit;
            } else {
                section.mouse_rule_bits |= mouse_hwheel_bit;
            }
        }
    }
    return true;
}

bool DocumentParser::parse_match(const json& value, const Where& pointer, Match& match, json& normalized) {
    if (!value.is_object()) {
        return fail(pointer, "expected a match object");
    }
    normalized = json::object();
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        const Where at = pointer_to(pointer, key);
        if (key == "device") {
            const auto device = integer_in(*member, 1, 20);
            if (!device) {
                return fail(at, "expected a device number, 1 to 20");
            }
            match.device = *device;
            normalized[key] = *device;
        } else if (key == "kind") {
            if (!member->is_string() || (*member != "keyboard" && *member != "mouse")) {
                return fail(at, "expected \"keyboard\" or \"mouse\"");
            }
            match.keyboard = *member == "keyboard";
            normalized[key] = *member;
        } else if (key == "vid" || key == "pid" || key == "rev") {
            const auto number = hex_field(*member, 0xFFFF, 4);
            if (!number) {
                return fail(at, "expected a 16-bit number or 1 to 4 hex digits");
            }
            const auto field = static_cast<std::uint16_t>(*number);
            (key == "vid" ? match.vid : key == "pid" ? match.pid : match.rev) = field;
            normalized[key] = hex4(field);
        } else if (key == "mi" || key == "col") {
            const auto number = hex_field(*member, 0xFF, 2);
            if (!number) {
                return fail(at, "expected an 8-bit number or 1 to 2 hex digits");
            }
            const auto field = static_cast<std::uint8_t>(*number);
            (key == "mi" ? match.mi : match.col) = field;
            normalized[key] = field;
        } else if (key == "hardware_id") {
            if (!member->is_string() || member->get_ref<const std::string&>().empty() ||
                member->get_ref<const std::string&>().size() > 512) {
                return fail(
                    at, "expected a hardware ID pattern of 1 to 512 bytes ('*' any run, '?' any character)");
            }
            match.hardware_id = member->get<std::string>();
            normalized[key] = *member;
        } else {
            return fail(
                at,
                "unknown member; expected \"device\", \"kind\", \"vid\", \"pid\", \"rev\", \"mi\", \"col\" "
                "or \"hardware_id\"");
        }
    }
    if (match.device && match.keyboard && codec::is_keyboard_device(*match.device) != *match.keyboard) {
        return fail(pointer_to(pointer, "kind"),
                    "device " + std::to_string(*match.device) + " is a " +
                        (codec::is_keyboard_device(*match.device) ? "keyboard" : "mouse"));
    }
    return true;
}

bool DocumentParser::parse_input(std::string_view name, const Where& pointer, std::size_t& slot) {
    if (const auto key = find_key(name)) {
        if (keyboard_section_ == false) {
            return fail(pointer, in_quotes(name) + " is a keyboard key; this section is for mice");
        }
        slot = key_slot(*key);
        return true;
    }
    if (const auto input = find_mouse_input(name)) {
        if (keyboard_section_ == true) {
            return fail(pointer, in_quotes(name) + " is a mouse input; this section is for keyboards");
        }
        slot = mouse_slot(*input);
        return true;
    }
    return fail(pointer, "unknown key " + in_quotes(name));
}

bool DocumentParser::parse_layers(const json& value, const Where& pointer, Section& section,
                                  std::string& normalized) {
    if (!value.is_object()) {
        return fail(pointer, "expected an object of layers by name");
    }
    if (value.size() > max_layers) {
        return fail(pointer, "expected at most " + std::to_string(max_layers) + " layers");
    }
    if (!value.empty() && !value.contains("base")) {
        return fail(pointer, "expected a \"base\" layer");
    }
    // The base layer is layer 0; the others follow in the order of their names.
    section.layer_names.emplace_back("base");
    for (auto member = value.begin(); member != value.end(); ++member) {
        if (member.key() == "base") {
            continue;
        }
        if (member.key().empty() || member.key().size() > max_layer_name) {
            return fail(pointer_to(pointer, member.key()),
                        "expected a layer name of 1 to " + std::to_string(max_layer_name) + " bytes");
        }
        section.layer_names.push_back(member.key());
    }
    section.layers.resize(section.layer_names.size());
    for (auto& table : section.layers) {
        table.fill(no_action);
    }
    reached_layers_.assign(section.layer_names.size(), false);
    // Each layer's rules written as {"KEY":ACTION,...} in the order of their canonical names, and the
    // layers in the order of theirs.
    std::vector<std::pair<std::string_view, std::string>> written_layers;
    for (std::size_t layer = 0; layer < section.layer_names.size(); ++layer) {
        const std::string& name = section.layer_names[layer];
        const Where at = pointer_to(pointer, name);
        std::vector<std::pair<std::string, std::string>> written_rules;
        if (value.empty()) {
            written_layers.emplace_back(name, "{}");
            continue;
        }
        const json& rules = *value.find(name);
        if (!rules.is_object()) {
            return fail(at, "expected an object of rules by key name");
        }
        std::array<const std::string*, slot_count> first_name{};
        for (auto member = rules.begin(); member != rules.end(); ++member) {
            const Where rule_at = pointer_to(at, member.key());
            std::size_t slot = 0;
            if (!parse_input(member.key(), rule_at, slot)) {
                return false;
            }
            if (first_name[slot] != nullptr) {
                warn(rule_at, "never fires: " + in_quotes(*first_name[slot]) +
                                  " names the same key earlier in this layer");
                continue;
            }
            first_name[slot] = &member.key();
            const bool wheel =
                is_mouse_slot(slot) && !is_button(static_cast<MouseInput>(slot - key_slot_count));
            std::uint16_t action = no_action;
            std::string normalized_action;
            if (!parse_action(*member, rule_at, wheel ? ActionPlace::wheel : ActionPlace::key, section,
                              action, normalized_action)) {
                return false;
            }
            section.layers[layer][slot] = action;
            const std::string canonical =
                is_mouse_slot(slot)
                    ? std::string(mouse_input_text(static_cast<MouseInput>(slot - key_slot_count)))
                    : key_text(Key{static_cast<std::uint8_t>(slot & 0xFFU), slot >= 256});
            written_rules.emplace_back(canonical, std::move(normalized_action));
        }
        std::sort(written_rules.begin(), written_rules.end());
        std::string written = "{";
        for (const auto& [key, action] : written_rules) {
            if (written.size() > 1) {
                written += ',';
            }
            written += quoted_json(key);
            written += ':';
            written += action;
        }
        written += "}";
        written_layers.emplace_back(name, std::move(written));
    }
    std::sort(written_layers.begin(), written_layers.end());
    normalized.assign(1, '{');
    for (const auto& [name, rules] : written_layers) {
        if (normalized.size() > 1) {
            normalized += ',';
        }
        normalized += quoted_json(name);
        normalized += ':';
        normalized += rules;
    }
    normalized += "}";
    return true;
}

bool DocumentParser::parse_combos(const json& value, const Where& pointer, Section& section,
                                  std::string& normalized) {
    if (!value.is_array() || value.size() > max_combos) {
        return fail(pointer, "expected an array of at most " + std::to_string(max_combos) + " combos");
    }
    normalized = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
        const json& entry = value[i];
        const Where at = pointer_to(pointer, i);
        if (!entry.is_object()) {
            return fail(at, "expected a combo object with \"keys\" and \"action\"");
        }
        Combo combo;
        combo.window_us = default_window_ms * 1000;
        const json* action = nullptr;
        std::string normalized_keys;
        for (auto member = entry.begin(); member != entry.end(); ++member) {
            const std::string& key = member.key();
            const Where member_at = pointer_to(at, key);
            if (key == "keys") {
                if (!member->is_array() || member->size() < 2 || member->size() > max_combo_keys) {
                    return fail(member_at,
                                "expected an array of 2 to " + std::to_string(max_combo_keys) + " key names");
                }
                for (std::size_t k = 0; k < member->size(); ++k) {
                    const json& name = (*member)[k];
                    const Where key_at = pointer_to(member_at, k);
                    if (!name.is_string()) {
                        return fail(key_at, "expected a key name");
                    }
                    std::size_t slot = 0;
                    if (!parse_input(name.get_ref<const std::string&>(), key_at, slot)) {
                        return false;
                    }
                    if (is_mouse_slot(slot) && !is_button(static_cast<MouseInput>(slot - key_slot_count))) {
                        return fail(key_at,
                                    "a wheel notch cannot be held in a combo; expected a key or button");
                    }
                    const auto slot16 = static_cast<std::uint16_t>(slot);
                    if (std::find(combo.slots.begin(), combo.slots.end(), slot16) != combo.slots.end()) {
                        return fail(key_at, "the same key twice in one combo");
                    }
                    combo.slots.push_back(slot16);
                    normalized_keys += normalized_keys.empty() ? "" : ",";
                    normalized_keys += quoted_json(
                        is_mouse_slot(slot)
                            ? std::string(mouse_input_text(static_cast<MouseInput>(slot - key_slot_count)))
                            : key_text(Key{static_cast<std::uint8_t>(slot & 0xFFU), slot >= 256}));
                }
            } else if (key == "action") {
                action = &*member;
            } else if (key == "window") {
                std::int64_t window = 0;
                if (!parse_milliseconds(*member, member_at, 1, max_window_ms, window)) {
                    return false;
                }
                combo.window_us = window * 1000;
            } else {
                return fail(member_at, "unknown member; expected \"keys\", \"action\" or \"window\"");
            }
        }
        if (combo.slots.empty()) {
            return fail(pointer_to(at, "keys"), "required: the keys of the combo");
        }
        if (action == nullptr) {
            return fail(pointer_to(at, "action"), "required: what the combo does");
        }
        std::string normalized_action;
        if (!parse_action(*action, pointer_to(at, "action"), ActionPlace::combo, section, combo.action,
                          normalized_action)) {
            return false;
        }
        std::vector<std::uint16_t> sorted = combo.slots;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t earlier = 0; earlier < section.combos.size(); ++earlier) {
            std::vector<std::uint16_t> other = section.combos[earlier].slots;
            std::sort(other.begin(), other.end());
            if (other == sorted) {
                warn(at, "never fires: " + pointer_to(pointer, earlier).pointer() + " has the same keys");
                break;
            }
        }
        for (std::uint16_t slot : combo.slots) {
            section.in_combo[slot] = true;
        }
        normalized += i > 0 ? "," : "";
        normalized += joined(R"({"action":)", normalized_action, R"(,"keys":[)", normalized_keys,
                             R"(],"window":)", std::to_string(combo.window_us / 1000), "}");
        section.combos.push_back(std::move(combo));
    }
    normalized += "]";
    return true;
}

bool DocumentParser::parse_milliseconds(const json& value, const Where& pointer, std::int64_t low,
                                        std::int64_t high, std::int64_t& milliseconds) {
    const auto number = integer_in(value, static_cast<std::int32_t>(low), static_cast<std::int32_t>(high));
    if (!number) {
        return fail(pointer,
                    "expected whole milliseconds, " + std::to_string(low) + " to " + std::to_string(high));
    }
    milliseconds = *number;
    return true;
}

Result<ParsedRules> parse_rules(const json& document,
                                std::optional<std::span<const DeviceDescription>> present) {
    DocumentParser parser;
    std::optional<Document> parsed = parser.parse(document);
    if (!parsed) {
        return std::move(*parser.fault());
    }
    ParsedRules result;
    if (present) {
        for (std::size_t i = 0; i < parsed->sections.size(); ++i) {
            const bool matched =
                std::any_of(present->begin(), present->end(), [&](const DeviceDescription& device) {
                    return section_matches(parsed->sections[i], device);
                });
            if (!matched) {
                parser.warn_at(pointer_to("/devices", i), "no present device matches this section");
            }
        }
    }
    result.warnings = parser.take_warnings();
    result.document = std::make_shared<const Document>(std::move(*parsed));
    return result;
}

const std::string& rules_text(const Document& document) {
    return document.normalized;
}

nlohmann::json rules_to_json(const Document& document) {
    return json::parse(document.normalized, nullptr, false);
}

} // namespace quarrow::rules
