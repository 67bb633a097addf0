// Strokes to driver records and back: each field lands in its own place, the wheel's sign survives the
// record's unsigned button data, and nothing else of the record is set.

#include "codec/driver_records.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;

TEST(DriverRecords, KeyboardStrokesMakeRecordsAndComeBack) {
    const KeyboardStroke cases[] = {
        {0x1E, 0x0000, 0},            // a key down
        {0x1D, 0x0003, 0xC0DE},       // an extended key up, with information
        {0xFFFF, 0xFFFF, 0xFFFFFFFF}, // every bit set
        {0x0102, 0x0304, 0x05060708}, // a distinct value in every field
    };
    for (const KeyboardStroke& stroke : cases) {
        SCOPED_TRACE(testing::Message() << "code " << stroke.code << ", state " << stroke.state);
        const auto record = quarrow::codec::keyboard_record(0x11223344, stroke);
        EXPECT_EQ(record.source_id, 0x11223344u);
        EXPECT_EQ(record.make_code, stroke.code);
        EXPECT_EQ(record.flags, stroke.state);
        EXPECT_EQ(record.extra_information, stroke.information);
        EXPECT_EQ(record.unit_id, 0);
        EXPECT_EQ(record.reserved, 0);
        const KeyboardStroke back = quarrow::codec::keyboard_stroke(record);
        EXPECT_EQ(back.code, stroke.code);
        EXPECT_EQ(back.state, stroke.state);
        EXPECT_EQ(back.information, stroke.information);
    }
}

TEST(DriverRecords, MouseStrokesMakeRecordsAndComeBack) {
    struct Case {
        MouseStroke stroke;
        std::uint16_t button_data;
    };
    const Case cases[] = {
        {{0x0001, 0x0000, 0, 5, -7, 0}, 0},        // a button down with a relative move
        {{0x0400, 0x0000, 120, 0, 0, 1}, 120},     // the wheel forward
        {{0x0400, 0x0000, -120, 0, 0, 2}, 0xFF88}, // the wheel back: its sign in 16 bits
        {{0x0000, 0x0001, std::numeric_limits<std::int16_t>::min(), 65535, 65535, 3}, 0x8000}, // absolute
        {{0x0102, 0x0304, 0x0506, 0x0708090A, -0x0B0C0D0E, 0x0F101112}, 0x0506}, // distinct fields
    };
    for (const Case& c : cases) {
        const MouseStroke& stroke = c.stroke;
        SCOPED_TRACE(testing::Message() << "state " << stroke.state << ", rolling " << stroke.rolling);
        const auto record = quarrow::codec::mouse_record(7, stroke);
        EXPECT_EQ(record.source_id, 7u);
        EXPECT_EQ(record.button_flags, stroke.state);
        EXPECT_EQ(record.flags, stroke.flags);
        EXPECT_EQ(record.button_data, c.button_data);
        EXPECT_EQ(record.last_x, stroke.x);
        EXPECT_EQ(record.last_y, stroke.y);
        EXPECT_EQ(record.extra_information, stroke.information);
        EXPECT_EQ(record.raw_buttons, 0u);
        EXPECT_EQ(record.unit_id, 0);
        const MouseStroke back = quarrow::codec::mouse_stroke(record);
        EXPECT_EQ(back.state, stroke.state);
        EXPECT_EQ(back.flags, stroke.flags);
        EXPECT_EQ(back.rolling, stroke.rolling);
        EXPECT_EQ(back.x, stroke.x);
        EXPECT_EQ(back.y, stroke.y);
        EXPECT_EQ(back.information, stroke.information);
    }
}

} // namespace
