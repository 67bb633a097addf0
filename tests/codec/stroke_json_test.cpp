#include "codec/stroke_json.hpp"
#include "errors/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;

std::string keyboard_round_trip(const std::string& text) {
    KeyboardStroke stroke{};
    const quarrow::Result<void> decoded =
        quarrow::codec::keyboard_stroke_from_json(json::parse(text), stroke);
    if (decoded.failed()) {
        EXPECT_EQ(decoded.failure().code, 87U) << text;
        return "error: " + decoded.failure().text;
    }
    return quarrow::codec::keyboard_stroke_to_json(stroke).dump();
}

std::string mouse_round_trip(const std::string& text) {
    MouseStroke stroke{};
    const quarrow::Result<void> decoded = quarrow::codec::mouse_stroke_from_json(json::parse(text), stroke);
    if (decoded.failed()) {
        EXPECT_EQ(decoded.failure().code, 87U) << text;
        return "error: " + decoded.failure().text;
    }
    return quarrow::codec::mouse_stroke_to_json(stroke).dump();
}

struct Case {
    std::string stroke;
    std::string expected;
};

TEST(KeyboardStrokeJson, DecodesAndEncodesBack) {
    const std::vector<Case> cases = {
        {R"({})", R"({"code":0,"information":0,"state":0})"},
        {R"({"state":1})", R"({"code":0,"information":0,"state":1})"},
        {R"({"state":3,"code":65535,"information":4294967295})",
         R"({"code":65535,"information":4294967295,"state":3})"},
        {R"({"code":65536})", "error: Unsigned wire field out of range"},
        {R"({"code":-1})", "error: Negative unsigned wire field"},
        {R"({"code":1.0})", "error: Wire field must be integer"},
        {R"({"code":"1"})", "error: Wire field must be integer"},
        {R"({"code":true})", "error: Wire field must be integer"},
        {R"({"code":null})", "error: Wire field must be integer"},
        {R"({"information":4294967296})", "error: Unsigned wire field out of range"},
        {R"({"Code":1})", "error: Unknown wire field: Code"},
        {R"({"code":1,"x":0})", "error: Unknown wire field: x"},
        {R"({"code ":1})", "error: Unknown wire field: code "},
        {R"({"\u00e9":1})", "error: Unknown wire field: \xc3\xa9"},
        // Visited as "code", "state", "zzz": "state" fails before the unknown key is reached.
        {R"({"zzz":1,"state":-1,"code":1})", "error: Negative unsigned wire field"},
        {R"({"aaa":1,"state":-1})", "error: Unknown wire field: aaa"},
        {R"([])", "error: Wire struct must be object"},
        {R"("code")", "error: Wire struct must be object"},
        {R"(5)", "error: Wire struct must be object"},
        {R"(null)", "error: Wire struct must be object"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keyboard_round_trip(c.stroke), c.expected) << c.stroke;
    }
}

TEST(MouseStrokeJson, DecodesAndEncodesBack) {
    const std::vector<Case> cases = {
        {R"({})", R"({"flags":0,"information":0,"rolling":0,"state":0,"x":0,"y":0})"},
        {R"({"y":-7,"x":12})", R"({"flags":0,"information":0,"rolling":0,"state":0,"x":12,"y":-7})"},
        {R"({"state":65535,"flags":65535,"rolling":-32768,"x":-2147483648,"y":2147483647,"information":4294967295})",
         R"({"flags":65535,"information":4294967295,"rolling":-32768,"state":65535,"x":-2147483648,"y":2147483647})"},
        {R"({"rolling":32767})", R"({"flags":0,"information":0,"rolling":32767,"state":0,"x":0,"y":0})"},
        {R"({"rolling":32768})", "error: Unsigned input exceeds signed wire field range"},
        {R"({"rolling":-32769})", "error: Signed wire field out of range"},
        {R"({"x":2147483648})", "error: Unsigned input exceeds signed wire field range"},
        {R"({"x":-2147483649})", "error: Signed wire field out of range"},
        {R"({"y":1e3})", "error: Wire field must be integer"},
        {R"({"flags":-1})", "error: Negative unsigned wire field"},
        {R"({"flags":65536})", "error: Unsigned wire field out of range"},
        {R"({"information":4294967296})", "error: Unsigned wire field out of range"},
        {R"({"code":1})", "error: Unknown wire field: code"},
        {R"({"X":1})", "error: Unknown wire field: X"},
        {R"([{"x":1}])", "error: Wire struct must be object"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mouse_round_trip(c.stroke), c.expected) << c.stroke;
    }
}

TEST(StrokeJson, AbsentKeysKeepTheFieldAndEarlierFieldsStayStored) {
    KeyboardStroke keyboard{7, 8, 9};
    EXPECT_FALSE(quarrow::codec::keyboard_stroke_from_json(json::parse(R"({"state":1})"), keyboard).failed());
    EXPECT_EQ(keyboard.code, 7);
    EXPECT_EQ(keyboard.state, 1);
    EXPECT_EQ(keyboard.information, 9U);

    MouseStroke mouse{};
    EXPECT_TRUE(quarrow::codec::mouse_stroke_from_json(json::parse(R"({"flags":2,"state":3,"x":1.5})"), mouse)
                    .failed());
    EXPECT_EQ(mouse.flags, 2);
    EXPECT_EQ(mouse.state, 3);
    EXPECT_EQ(mouse.x, 0);
}

TEST(StrokeJson, EncodingKeepsIntegerKindsAndRoundTrips) {
    const MouseStroke mouse{0x8001, 0x0002, -120, -5, 70000, 0xFFFFFFFF};
    const json encoded = quarrow::codec::mouse_stroke_to_json(mouse);
    for (const char* key : {"flags", "information", "state"}) {
        EXPECT_TRUE(encoded.at(key).is_number_unsigned()) << key;
    }
    for (const char* key : {"rolling", "x", "y"}) {
        EXPECT_TRUE(encoded.at(key).is_number_integer() && !encoded.at(key).is_number_unsigned()) << key;
    }
    MouseStroke decoded{};
    ASSERT_FALSE(quarrow::codec::mouse_stroke_from_json(encoded, decoded).failed());
    EXPECT_EQ(decoded.state, mouse.state);
    EXPECT_EQ(decoded.flags, mouse.flags);
    EXPECT_EQ(decoded.rolling, mouse.rolling);
    EXPECT_EQ(decoded.x, mouse.x);
    EXPECT_EQ(decoded.y, mouse.y);
    EXPECT_EQ(decoded.information, mouse.information);

    const KeyboardStroke keyboard{0x1E, 0x0001, 123456};
    const json keyboard_json = quarrow::codec::keyboard_stroke_to_json(keyboard);
    for (const char* key : {"code", "information", "state"}) {
        EXPECT_TRUE(keyboard_json.at(key).is_number_unsigned()) << key;
    }
    KeyboardStroke keyboard_back{};
    ASSERT_FALSE(quarrow::codec::keyboard_stroke_from_json(keyboard_json, keyboard_back).failed());
    EXPECT_EQ(keyboard_back.code, keyboard.code);
    EXPECT_EQ(keyboard_back.state, keyboard.state);
    EXPECT_EQ(keyboard_back.information, keyboard.information);
}

} // namespace
