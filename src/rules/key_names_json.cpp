#include "rules/key_names_json.hpp"

#include "rules/key_names.hpp"

#include <nlohmann/json.hpp>

namespace quarrow::rules {
namespace {

std::string entry_text(const KeyName& entry) {
    nlohmann::json object = nlohmann::json::object();
    object["code"] = entry.key.code;
    object["extended"] = entry.key.extended;
    object["name"] = entry.name;
    return object.dump();
}

void add_list(std::string& text, std::span<const KeyName> entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += "    " + entry_text(entries[i]) + (i + 1 < entries.size() ? ",\n" : "\n");
    }
}

// A mouse input with the stroke that makes it: a button's state bits of its press and release, a wheel's
// state bit and the rolling of one notch.
std::string mouse_entry_text(const MouseInputName& entry) {
    nlohmann::json object = nlohmann::json::object();
    object["name"] = entry.name;
    if (is_button(entry.input)) {
        object["down"] = button_down_bit(entry.input);
        object["up"] = button_up_bit(entry.input);
    } else {
        const bool vertical = entry.input == MouseInput::wheel_up || entry.input == MouseInput::wheel_down;
        const bool forward = entry.input == MouseInput::wheel_up || entry.input == MouseInput::wheel_right;
        object["state"] = vertical ? mouse_wheel_bit : mouse_hwheel_bit;
        object["rolling"] = forward ? wheel_delta : -wheel_delta;
    }
    return object.dump();
}

} // namespace

std::string key_names_json_text() {
    std::string text = "{\n";
    text +=
        "  \"about\": \"Key names of the library (src/rules/key_names.cpp), written by quarrow_key_names: do "
        "not "
        "edit. A key is its set-1 scan code and whether it has the E0 prefix (state bit 0x02); names match "
        "without regard to case. A mouse input's stroke: a button's state bits of its press (down) and "
        "release (up), a wheel's state bit and the rolling of one notch.\",\n";
    text += "  \"keys\": [\n";
    add_list(text, key_names());
    text += "  ],\n  \"aliases\": [\n";
    add_list(text, key_aliases());
    text += "  ],\n  \"mouse\": [";
    const auto mouse = mouse_input_names();
    for (std::size_t i = 0; i < mouse.size(); ++i) {
        text += nlohmann::json(mouse[i].name).dump() + (i + 1 < mouse.size() ? ", " : "");
    }
    text += "],\n  \"mouse_strokes\": [\n";
    for (std::size_t i = 0; i < mouse.size(); ++i) {
        text += "    " + mouse_entry_text(mouse[i]) + (i + 1 < mouse.size() ? ",\n" : "\n");
    }
    text += "  ]\n}\n";
    return text;
}

} // namespace quarrow::rules
