// The engine's calls as the capture thread makes them: which devices have rules, what passes untouched,
// how a mouse stroke is split, when the engine wants to be woken.

#include "rules/document.hpp"
#include "rules/engine.hpp"
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;
using quarrow::rules::Engine;
using quarrow::rules::Event;
using quarrow::rules::test::event_text;
using quarrow::rules::test::key_stroke;

std::shared_ptr<const quarrow::rules::Document> rules(const std::string& text) {
    auto parsed = quarrow::rules::parse_rules(json::parse(text));
    EXPECT_FALSE(parsed.failed()) << parsed.failure().text;
    return parsed.value().document;
}

std::vector<std::string> texts(std::span<const Event> events) {
    std::vector<std::string> out;
    for (const Event& event : events) {
        out.push_back(event_text(0, event));
    }
    return out;
}

TEST(RulesEngineCalls, OnlyMatchedDevicesHaveRules) {
    Engine engine(rules(R"({"devices":[{"match":{"vid":"046D"},"layers":{"base":{"A":"B"}}}]})"));
    EXPECT_TRUE(engine.attach({1, "HID\\VID_046D&PID_C31C"}, 0).empty());
    engine.attach({2, "HID\\VID_1234&PID_C31C"}, 0);
    EXPECT_TRUE(engine.has_rules(1));
    EXPECT_FALSE(engine.has_rules(2));
    EXPECT_FALSE(engine.has_rules(3)) << "not attached";
    EXPECT_FALSE(engine.has_rules(0));
    EXPECT_FALSE(engine.has_rules(21));
    // Fed anyway, a device without rules passes its stroke exactly.
    const KeyboardStroke odd{30, 0x08, 77};
    const auto events = engine.feed(2, odd, 10);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].destination, quarrow::rules::Destination::pass);
    EXPECT_EQ(events[0].device, 2);
    EXPECT_EQ(events[0].keyboard.code, 30);
    EXPECT_EQ(events[0].keyboard.state, 0x08);
    EXPECT_EQ(events[0].keyboard.information, 77U);
    // Attached again with another hardware ID, the device is matched anew.
    engine.attach({2, "HID\\VID_046D&PID_0001"}, 20);
    EXPECT_TRUE(engine.has_rules(2));
}

TEST(RulesEngineCalls, StrokesNoRuleCanConcernPassUnchanged) {
    Engine engine(rules(R"({"devices":[{"layers":{"base":{"A":"B","MouseBack":"BrowserBack"}}}]})"));
    engine.attach({1, ""}, 0);
    engine.attach({11, ""}, 0);
    // E1 (Pause's prefix) and codes beyond a byte are no key of the table.
    for (const KeyboardStroke stroke : {KeyboardStroke{0x1D, 0x04, 0}, KeyboardStroke{0x1E0, 0, 0}}) {
        const auto events = engine.feed(1, stroke, 0);
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].keyboard.code, stroke.code);
        EXPECT_EQ(events[0].keyboard.state, stroke.state);
    }
    // A mouse stroke for a keyboard's number and the reverse come from no device: no event.
    EXPECT_TRUE(engine.feed(1, MouseStroke{0x40, 0, 0, 0, 0, 0}, 0).empty());
    EXPECT_TRUE(engine.feed(11, key_stroke("A", false), 0).empty());
    // A movement with flags and information passes as it came.
    const MouseStroke absolute{0, 1, 0, 300, 400, 9};
    const auto events = engine.feed(11, absolute, 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(texts(events), std::vector<std::string>{"0 pass 11 move 300 400 flags 1 information 9"});
}

TEST(RulesEngineCalls, MouseStrokesAreSplitAtTheInputsRulesConcern) {
    Engine engine(rules(R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{"MouseBack":"host",
        "WheelUp":"ArrowUp"}}}]})"));
    engine.attach({1, ""}, 0);
    engine.attach({11, ""}, 0);
    // The rule's button alone in its stroke: handed on exactly as it came.
    const MouseStroke back{0x40, 0, 0, 0, 0, 5};
    auto events = engine.feed(11, back, 0);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].destination, quarrow::rules::Destination::host);
    EXPECT_EQ(events[0].mouse.information, 5U);
    // With a movement, another button and a wheel notch: the rest passes first, then each input.
    const MouseStroke busy{0x0080 | 0x0001 | 0x0400, 0, 120, 3, -4, 6};
    EXPECT_EQ(texts(engine.feed(11, busy, 0)),
              (std::vector<std::string>{"0 pass 11 MouseLeft down move 3 -4 information 6",
                                        "0 host 11 MouseBack up information 6", "0 inject 1 ArrowUp down",
                                        "0 inject 1 ArrowUp up"}));
    // A wheel bit with no rolling is no notch.
    EXPECT_EQ(texts(engine.feed(11, MouseStroke{0x0400, 0, 0, 0, 0, 0}, 0)),
              std::vector<std::string>{"0 pass 11 WheelDown rolling 0"});
}

TEST(RulesEngineCalls, NextDeadlineAndTheClock) {
    Engine engine(rules(R"({"devices":[{"layers":{"base":{
        "CapsLock":{"tap":"Escape","hold":"ControlLeft","timeout":200},
        "F1":{"sequence":["A",{"delay":30},"B"]}}}}]})"));
    engine.attach({1, ""}, 0);
    EXPECT_EQ(engine.next_deadline(), std::nullopt);
    engine.feed(1, key_stroke("CapsLock", false), 1'000'000);
    EXPECT_EQ(engine.next_deadline(), std::optional<std::int64_t>(1'200'000));
    EXPECT_TRUE(engine.advance(1'199'999).empty());
    EXPECT_EQ(texts(engine.advance(1'200'000)), std::vector<std::string>{"0 inject 1 ControlLeft down"});
    EXPECT_EQ(engine.next_deadline(), std::nullopt);
    // A time before the latest counts as the latest: the sequence's delay runs from 1.2 s.
    engine.feed(1, key_stroke("F1", false), 5);
    EXPECT_EQ(engine.next_deadline(), std::optional<std::int64_t>(1'230'000));
    // A late call runs every timer due, in order.
    EXPECT_EQ(
        texts(engine.feed(1, key_stroke("CapsLock", true), 2'000'000)),
        (std::vector<std::string>{"0 inject 1 B down", "0 inject 1 B up", "0 inject 1 ControlLeft up"}));
    EXPECT_EQ(engine.next_deadline(), std::nullopt);
}

// The capture thread may wake late: an input after a timer's time is handled after that timer, as if it
// had run on time.
TEST(RulesEngineCalls, ALateCallDecidesAsTheTimersWouldHave) {
    const auto document = rules(R"({"devices":[{"layers":{"base":{
        "CapsLock":{"tap":"Escape","hold":"ControlLeft","timeout":200}}},
        "combos":[{"keys":["J","K"],"action":"Tab","window":50}]}]})");
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::int64_t>>
            input; // key (up when it starts with '^'), time in ms
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"released just before the timeout",
         {{"CapsLock", 0}, {"^CapsLock", 199}},
         {"0 inject 1 Escape down", "0 inject 1 Escape up"}},
        {"released at the timeout",
         {{"CapsLock", 0}, {"^CapsLock", 200}},
         {"0 inject 1 ControlLeft down", "0 inject 1 ControlLeft up"}},
        {"another key at the timeout",
         {{"CapsLock", 0}, {"A", 200}},
         {"0 inject 1 ControlLeft down", "0 pass 1 A down"}},
        {"a combo key just inside", {{"J", 0}, {"K", 49}}, {"0 inject 1 Tab down"}},
        {"a combo key at the window's end", {{"J", 0}, {"K", 50}}, {"0 pass 1 J down"}},
    };
    for (const Case& test : cases) {
        Engine engine(document);
        engine.attach({1, ""}, 0);
        std::vector<std::string> out;
        for (const auto& [key, ms] : test.input) {
            const bool up = key[0] == '^';
            for (const std::string& text :
                 texts(engine.feed(1, key_stroke(up ? key + 1 : key, up), ms * 1000))) {
                out.push_back(text);
            }
        }
        EXPECT_EQ(out, test.expected) << test.name;
    }
}

} // namespace
