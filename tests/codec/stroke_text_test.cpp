// The text of strokes against the compact dump of their JSON values, at every field's extremes.

#include "codec/stroke_json.hpp"
#include "codec/stroke_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace quarrow::codec;

template <typename Integer> constexpr Integer low = std::numeric_limits<Integer>::min();
template <typename Integer> constexpr Integer high = std::numeric_limits<Integer>::max();

TEST(StrokeText, IsTheCompactDumpOfTheStrokesValue) {
    const std::vector<KeyboardStroke> keys = {
        {}, {30, 1, 7}, {high<std::uint16_t>, high<std::uint16_t>, high<std::uint32_t>}};
    for (const KeyboardStroke& stroke : keys) {
        std::string text = "prefix";
        append_keyboard_stroke_text(text, stroke);
        EXPECT_EQ(text, "prefix" + keyboard_stroke_to_json(stroke).dump());
        EXPECT_LE(text.size() - 6, max_stroke_text);
    }
    const std::vector<MouseStroke> mice = {
        {},
        {1, 2, -120, -10, 4, 9},
        {high<std::uint16_t>, high<std::uint16_t>, low<std::int16_t>, low<std::int32_t>, low<std::int32_t>,
         high<std::uint32_t>},
        {0, 0, high<std::int16_t>, high<std::int32_t>, high<std::int32_t>, 0},
    };
    for (const MouseStroke& stroke : mice) {
        std::string text;
        append_mouse_stroke_text(text, stroke);
        EXPECT_EQ(text, mouse_stroke_to_json(stroke).dump());
        EXPECT_LE(text.size(), max_stroke_text);
    }
    for (const std::int64_t value :
         {std::int64_t{0}, std::int64_t{-1}, low<std::int64_t>, high<std::int64_t>}) {
        std::string text;
        append_integer_text(text, value);
        EXPECT_EQ(text, nlohmann::json(value).dump());
    }
}

} // namespace
