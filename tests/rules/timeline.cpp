#include "timeline.hpp"

#include "rules/document.hpp"
#include "rules/focus.hpp"
#include "rules/key_names.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace quarrow::rules::test {
namespace {

std::string destination_text(Destination destination) {
    switch (destination) {
    case Destination::inject:
        return "inject";
    case Destination::host:
        return "host";
    case Destination::pass:
        return "pass";
    }
    return "?";
}

std::string mouse_text(const codec::MouseStroke& stroke) {
    std::string text;
    const auto add = [&](const std::string& part) {
        if (!text.empty()) {
            text += ' ';
        }
        text += part;
    };
    for (const MouseInputName& entry : mouse_input_names()) {
        if (!is_button(entry.input)) {
            continue;
        }
        if ((stroke.state & button_down_bit(entry.input)) != 0) {
            add(std::string(entry.name) + " down");
        }
        if ((stroke.state & button_up_bit(entry.input)) != 0) {
            add(std::string(entry.name) + " up");
        }
    }
    if ((stroke.state & (mouse_wheel_bit | mouse_hwheel_bit)) != 0) {
        const bool vertical = (stroke.state & mouse_wheel_bit) != 0;
        add(vertical ? (stroke.rolling > 0 ? "WheelUp" : "WheelDown")
                     : (stroke.rolling > 0 ? "WheelRight" : "WheelLeft"));
        if (stroke.rolling != wheel_delta && stroke.rolling != -wheel_delta) {
            add("rolling " + std::to_string(stroke.rolling));
        }
    }
    if (stroke.x != 0 || stroke.y != 0 || stroke.flags != 0) {
        add("move " + std::to_string(stroke.x) + " " + std::to_string(stroke.y));
    }
    if (stroke.flags != 0) {
        add("flags " + std::to_string(stroke.flags));
    }
    if (stroke.information != 0) {
        add("information " + std::to_string(stroke.information));
    }
    return text.empty() ? "nothing" : text;
}

} // namespace

codec::KeyboardStroke key_stroke(const std::string& name, bool up) {
    const auto key = find_key(name);
    EXPECT_TRUE(key.has_value()) << name;
    codec::KeyboardStroke stroke{};
    if (key) {
        stroke.code = key->code;
        stroke.state =
            static_cast<std::uint16_t>((key->extended ? key_extended_bit : 0) | (up ? key_up_bit : 0));
    }
    return stroke;
}

std::string event_text(std::int64_t ms, const Event& event) {
    std::string text = std::to_string(ms) + " " + destination_text(event.destination) + " " +
                       std::to_string(event.device) + " ";
    if (event.device >= 1 && event.device <= 10) {
        const codec::KeyboardStroke& stroke = event.keyboard;
        text += key_text(Key{static_cast<std::uint8_t>(stroke.code), (stroke.state & key_extended_bit) != 0});
        text += (stroke.state & key_up_bit) != 0 ? " up" : " down";
        const auto other = static_cast<std::uint16_t>(stroke.state & ~(key_up_bit | key_extended_bit));
        if (other != 0 || stroke.code > 0xFF) {
            text += " state " + std::to_string(stroke.state) + " code " + std::to_string(stroke.code);
        }
        if (stroke.information != 0) {
            text += " information " + std::to_string(stroke.information);
        }
    } else {
        text += mouse_text(event.mouse);
    }
    return text;
}

std::vector<std::string> run(const Timeline& timeline) {
    std::vector<std::string> out;
    const auto parse = [&](const std::string& text) -> std::shared_ptr<const Document> {
        Result<ParsedRules> parsed = parse_rules(nlohmann::json::parse(text));
        if (parsed.failed()) {
            out.push_back("error: " + parsed.failure().text);
            return nullptr;
        }
        return parsed.value().document;
    };
    const auto document = parse(timeline.rules);
    if (!document) {
        return out;
    }
    Engine engine(document);
    const auto record = [&](std::span<const Event> events, std::int64_t time_us) {
        EXPECT_EQ(time_us % 1000, 0) << "events between milliseconds";
        for (const Event& event : events) {
            out.push_back(event_text(time_us / 1000, event));
        }
    };
    const auto timers_until = [&](std::int64_t time_us) {
        while (const auto deadline = engine.next_deadline()) {
            if (*deadline > time_us) {
                break;
            }
            record(engine.advance(*deadline), *deadline);
        }
    };
    for (const DeviceDescription& device : timeline.devices) {
        record(engine.attach(device, 0), 0);
    }
    for (const Input& input : timeline.input) {
        const std::int64_t time_us = input.ms * 1000;
        timers_until(time_us);
        std::istringstream words(input.what);
        std::string first;
        words >> first;
        if (first == "release_all") {
            record(engine.release_all(time_us), time_us);
            continue;
        }
        if (first == "focus") {
            // "focus <JSON>": the application in front from now on (rules/focus.hpp).
            const std::string text = input.what.substr(first.size());
            const Result<Focus> focus = focus_from_json(nlohmann::json::parse(text), "/focus");
            if (focus.failed()) {
                ADD_FAILURE() << focus.failure().text;
                return out;
            }
            engine.set_focus(focus.value());
            continue;
        }
        if (first == "replace") {
            const auto next = parse(timeline.replacement);
            if (!next) {
                return out;
            }
            record(engine.replace(next, time_us), time_us);
            continue;
        }
        if (first == "release_device") {
            std::int32_t device = 0;
            words >> device;
            record(engine.release_device(device, time_us), time_us);
            continue;
        }
        const std::int32_t device = std::stoi(first);
        std::string name;
        std::string action;
        words >> name >> action;
        if (!engine.has_rules(device) && timeline.devices.empty()) {
            record(engine.attach(DeviceDescription{device, ""}, time_us), time_us);
        }
        if (device <= 10) {
            EXPECT_TRUE(action == "down" || action == "up") << input.what;
            record(engine.feed(device, key_stroke(name, action == "up"), time_us), time_us);
            continue;
        }
        codec::MouseStroke stroke{};
        if (name == "move") {
            std::istringstream numbers(input.what.substr(input.what.find("move") + 4));
            numbers >> stroke.x >> stroke.y;
        } else {
            const auto mouse = find_mouse_input(name);
            EXPECT_TRUE(mouse.has_value()) << input.what;
            if (mouse && is_button(*mouse)) {
                EXPECT_TRUE(action == "down" || action == "up") << input.what;
                stroke.state = action == "up" ? button_up_bit(*mouse) : button_down_bit(*mouse);
            } else if (mouse) {
                const bool vertical = *mouse == MouseInput::wheel_up || *mouse == MouseInput::wheel_down;
                const bool positive = *mouse == MouseInput::wheel_up || *mouse == MouseInput::wheel_right;
                stroke.state = vertical ? mouse_wheel_bit : mouse_hwheel_bit;
                stroke.rolling = positive ? wheel_delta : static_cast<std::int16_t>(-wheel_delta);
            }
        }
        record(engine.feed(device, stroke, time_us), time_us);
    }
    timers_until(INT64_MAX);
    return out;
}

} // namespace quarrow::rules::test
