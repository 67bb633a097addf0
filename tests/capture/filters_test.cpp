// Which strokes a filter takes away from the system, seen through the JSON operations: a selected stroke
// is queued for the host, every other stroke reaches the system unchanged.

#include "capture_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::test {
namespace {

using nlohmann::json;

struct FilterCase {
    const char* name;
    const char* kind;
    std::uint16_t filter;
    bool keyboard;
    std::uint16_t state; // key state or button state
    std::int32_t x;
    std::int32_t y;
    std::uint16_t flags; // mouse flags
    bool queued;
};

void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

class FilterTest : public testing::TestWithParam<FilterCase> {
protected:
    CaptureMachine machine;
    JsonSession host;
};

TEST_P(FilterTest, QueuesWhatTheFilterSelectsAndForwardsTheRest) {
    const FilterCase& c = GetParam();
    machine.add_keyboard(7, 70);
    machine.add_mouse(9, 90);
    if (c.filter != 0) {
        host.result("set_filter", {{"kind", c.kind}, {"filter", c.filter}});
    } else {
        host.result("initialize");
    }
    if (c.keyboard) {
        machine.key(7, 30, c.state, 5);
    } else {
        machine.mouse(9, c.x, c.y, c.state, c.flags, 5);
    }
    machine.settle();
    const std::int32_t device = c.keyboard ? 1 : 11;
    const json strokes = host.result("receive", {{"device", device}, {"limit", 10}})["strokes"];
    const auto system = machine.take_system();
    if (c.queued) {
        ASSERT_EQ(strokes.size(), 1U) << strokes.dump();
        EXPECT_TRUE(system.empty());
        const json expected = c.keyboard ? json{{"code", 30}, {"information", 5}, {"state", c.state}}
                                         : json{{"flags", c.flags}, {"information", 5}, {"rolling", 0},
                                                {"state", c.state}, {"x", c.x},         {"y", c.y}};
        EXPECT_EQ(strokes[0], expected);
    } else {
        EXPECT_TRUE(strokes.empty()) << strokes.dump();
        ASSERT_EQ(system.size(), 1U);
        EXPECT_EQ(system[0].origin, driver_double::SystemRecord::Origin::sent);
        if (c.keyboard) {
            EXPECT_EQ(system[0].keyboard.source_id, 7U);
            EXPECT_EQ(system[0].keyboard.flags, c.state);
        } else {
            EXPECT_EQ(system[0].mouse.source_id, 9U);
            EXPECT_EQ(system[0].mouse.button_flags, c.state);
            EXPECT_EQ(system[0].mouse.last_x, c.x);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, FilterTest,
    testing::Values(FilterCase{"NothingCapturedByDefaultKey", "", 0, true, 0, 0, 0, 0, false},
                    FilterCase{"NothingCapturedByDefaultMove", "", 0, false, 0, 3, 4, 0, false},
                    FilterCase{"KeyDownFilterTakesKeyDown", "keyboard", 0x0001, true, 0, 0, 0, 0, true},
                    FilterCase{"KeyDownFilterLeavesKeyUp", "keyboard", 0x0001, true, 1, 0, 0, 0, false},
                    FilterCase{"KeyUpFilterTakesKeyUp", "keyboard", 0x0002, true, 1, 0, 0, 0, true},
                    FilterCase{"KeyUpFilterLeavesKeyDown", "keyboard", 0x0002, true, 0, 0, 0, 0, false},
                    FilterCase{"Bit2TakesState2Down", "keyboard", 0x0004, true, 2, 0, 0, 0, true},
                    FilterCase{"Bit2TakesState2Up", "keyboard", 0x0004, true, 3, 0, 0, 0, true},
                    FilterCase{"Bit2LeavesPlainDown", "keyboard", 0x0004, true, 0, 0, 0, 0, false},
                    FilterCase{"Bit2LeavesPlainUp", "keyboard", 0x0004, true, 1, 0, 0, 0, false},
                    FilterCase{"KeyboardFilterLeavesMice", "keyboard", 0xFFFF, false, 1, 0, 0, 0, false},
                    FilterCase{"MoveFilterTakesMovement", "mouse", 0x1000, false, 0, -2, 0, 0, true},
                    FilterCase{"MoveFilterTakesVerticalMovement", "mouse", 0x1000, false, 0, 0, 9, 0, true},
                    FilterCase{"MoveFilterTakesAbsoluteZero", "mouse", 0x1000, false, 0, 0, 0, 1, true},
                    FilterCase{"MoveFilterLeavesButtonOnly", "mouse", 0x1000, false, 0x0001, 0, 0, 0, false},
                    FilterCase{"ButtonAndMoveTakesButtonOnly", "mouse", 0x1001, false, 0x0001, 0, 0, 0, true},
                    FilterCase{"ButtonFilterTakesItsButton", "all", 0x0004, false, 0x0004, 0, 0, 0, true},
                    FilterCase{"EverythingLeavesAnEmptyStroke", "all", 0xFFFF, false, 0, 0, 0, 0, false},
                    FilterCase{"MouseFilterLeavesKeyboards", "mouse", 0xFFFF, true, 0, 0, 0, 0, false}),
    [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(Filters, ApplyToEveryDeviceOfTheKindAndOnlyThose) {
    CaptureMachine machine;
    JsonSession host;
    host.result("set_filter", {{"kind", "keyboard"}, {"filter", 0xFFFF}});
    host.result("set_filter", {{"kind", "mouse"}, {"filter", 0x1000}});
    for (int device = 1; device <= 20; ++device) {
        EXPECT_EQ(host.result("get_filter", {{"device", device}}),
                  (json{{"filter", device <= 10 ? 0xFFFF : 0x1000}}));
    }
    host.result("set_filter", {{"kind", "all"}});
    EXPECT_EQ(host.result("get_filter", {{"device", 4}}), (json{{"filter", 0}}));
    EXPECT_EQ(host.result("get_filter", {{"device", 14}}), (json{{"filter", 0}}));
}

} // namespace
} // namespace quarrow::test
