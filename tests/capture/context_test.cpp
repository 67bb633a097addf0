// The context operations below the JSON layer: the order of their checks, what they record, their
// neutral values and the buffer rules of receive, send and hardware IDs.

#include "capture/context.hpp"
#include "capture/queue_order.hpp"
#include "capture/stroke_filter.hpp"
#include "capture_machine.hpp"
#include "errors/last_error.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

namespace quarrow::test {
namespace {

namespace capture = quarrow::capture;
using capture::InterceptionContext;

constexpr const char* stopped_message = "Capture stopped; close/reopen after resolving the error";

std::string argument_failure(const std::string& message) {
    return recorded_text(message, 87);
}

class OperationsTest : public testing::Test {
protected:
    CaptureMachine machine;
    InterceptionContext live = 0;    // capturing
    InterceptionContext stopped = 0; // cancelled, driver released
    std::array<codec::MouseStroke, 8> buffer{};

    void SetUp() override {
        machine.add_keyboard(7, 70);
        machine.add_mouse(8, 80, WIDE("HID\\MOUSE"));
        live = capture::context_create();
        ASSERT_EQ(live, 1U);
    }
    void TearDown() override { capture::context_destroy(live); }
};

struct Outcome {
    std::uint64_t value;
    DWORD code;
    std::string text;
};

void expect_outcome(const std::function<std::uint64_t()>& operation, const Outcome& expected) {
    SetLastError(12345);
    const std::uint64_t value = operation();
    EXPECT_EQ(value, expected.value);
    EXPECT_EQ(errors::last_error_code(), expected.code);
    EXPECT_EQ(std::string(errors::last_error_message()), expected.text);
    EXPECT_EQ(GetLastError(), expected.code);
}

TEST_F(OperationsTest, ChecksComeInTheirOrder) {
    const InterceptionContext unknown = 77;
    const std::string closed = recorded_windows_failure("Capture is closed", 6);
    const std::string invalid_device = argument_failure("Invalid device ID");
    void* const strokes = buffer.data();

    // Look-up before the device check.
    expect_outcome([&] { return capture::context_get_precedence(unknown, 0); }, {0, 6, closed});
    expect_outcome([&] { return capture::context_get_precedence(live, 21); }, {0, 87, invalid_device});
    expect_outcome([&] { return capture::context_get_precedence(live, 20); }, {0, 0, ""});
    // Device before precedence.
    expect_outcome([&] { return (capture::context_set_precedence(live, 0, 5), 0); }, {0, 87, invalid_device});
    const std::string one_owner =
        "This driver supports one capture owner; cross-context precedence is unavailable";
    expect_outcome([&] { return (capture::context_set_precedence(live, 1, -1), 0); },
                   {0, 50, recorded_windows_failure(one_owner, 50)});
    expect_outcome([&] { return (capture::context_set_precedence(live, 1, 1), 0); },
                   {0, 50, recorded_windows_failure(one_owner, 50)});
    // A null predicate is refused before the look-up.
    expect_outcome([&] { return (capture::context_set_filter(unknown, nullptr, 1), 0); },
                   {0, 87, argument_failure("Missing device predicate")});
    expect_outcome([&] { return (capture::context_set_filter(unknown, &capture::is_valid_device, 1), 0); },
                   {0, 6, closed});
    // Arguments before the look-up.
    expect_outcome([&] { return capture::context_receive(unknown, 0, strokes, 1); },
                   {0, 87, argument_failure("Invalid receive arguments")});
    expect_outcome([&] { return capture::context_receive(live, 1, nullptr, 1); },
                   {0, 87, argument_failure("Invalid receive arguments")});
    expect_outcome([&] { return capture::context_receive(live, 1, strokes, 8193); },
                   {0, 87, argument_failure("Invalid receive arguments")});
    expect_outcome([&] { return capture::context_receive(live, 1, nullptr, 0); }, {0, 0, ""});
    expect_outcome([&] { return capture::context_receive(unknown, 1, nullptr, 0); }, {0, 6, closed});
    expect_outcome([&] { return capture::context_send(unknown, 21, strokes, 1); },
                   {0, 87, argument_failure("Invalid send arguments")});
    expect_outcome([&] { return capture::context_send(live, 1, nullptr, 2); },
                   {0, 87, argument_failure("Invalid send arguments")});
    expect_outcome([&] { return capture::context_hardware_id(unknown, 0, nullptr, 0); },
                   {0, 87, argument_failure("Invalid hardware ID arguments")});
    expect_outcome([&] { return capture::context_hardware_id(live, 1, nullptr, 2); },
                   {0, 87, argument_failure("Invalid hardware ID arguments")});
    expect_outcome([&] { return (capture::context_cancel(unknown), 0); }, {0, 6, closed});
    // Sending needs a connected device: never given out, or a number of the other family.
    expect_outcome([&] { return capture::context_send(live, 5, strokes, 1); },
                   {0, 1167, recorded_windows_failure("Device disconnected", 1167)});
    expect_outcome([&] { return capture::context_send(live, 1, nullptr, 0); }, {0, 0, ""});
}

TEST_F(OperationsTest, AStoppedContextRefusesWithItsStopCodeAfterTheEarlierChecks) {
    capture::context_cancel(live);
    ASSERT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    const std::string stopped_text = recorded_windows_failure(stopped_message, 995);
    void* const strokes = buffer.data();

    expect_outcome([&] { return capture::context_get_filter(live, 0); },
                   {0, 87, argument_failure("Invalid device ID")});
    expect_outcome([&] { return capture::context_get_filter(live, 1); }, {0, 995, stopped_text});
    expect_outcome([&] { return (capture::context_set_filter(live, &capture::is_mouse_device, 3), 0); },
                   {0, 995, stopped_text});
    expect_outcome([&] { return capture::context_wait(live, 0); }, {0, 995, stopped_text});
    expect_outcome([&] { return capture::context_wait(live, INFINITE); }, {0, 995, stopped_text});
    expect_outcome([&] { return capture::context_receive(live, 1, strokes, 1); }, {0, 995, stopped_text});
    // Running before connected: device 5 was never given out.
    expect_outcome([&] { return capture::context_send(live, 5, strokes, 1); }, {0, 995, stopped_text});
    // The identity refresh meets the released driver before the running check.
    expect_outcome([&] { return capture::context_hardware_id(live, 1, strokes, 64); },
                   {0, 87, argument_failure("Capture context is closed")});
    expect_outcome([&] { return capture::context_get_precedence(live, 1); }, {0, 0, ""});
}

TEST_F(OperationsTest, HardwareIdSizesCountTheTerminatingNul) {
    std::array<WCHAR, 300> text{};
    // "QUARROW\SOURCE_7": 16 units, 34 bytes with the NUL.
    expect_outcome([&] { return capture::context_hardware_id(live, 1, nullptr, 0); },
                   {34, 122, recorded_text("Quarrow", 122)});
    text.fill(WCHAR{'x'});
    expect_outcome([&] { return capture::context_hardware_id(live, 1, text.data(), 4); },
                   {34, 122, recorded_text("Quarrow", 122)});
    EXPECT_EQ(text[0], WCHAR{'x'}) << "a short buffer is not touched";
    expect_outcome([&] { return capture::context_hardware_id(live, 1, text.data(), 34); }, {34, 0, ""});
    EXPECT_EQ(wide_string(text.data()), WIDE("QUARROW\\SOURCE_7"));
    expect_outcome([&] { return capture::context_hardware_id(live, 11, text.data(), 600); }, {20, 0, ""});
    EXPECT_EQ(wide_string(text.data()), WIDE("HID\\MOUSE"));
    // A number never given out has no hardware ID.
    expect_outcome([&] { return capture::context_hardware_id(live, 2, nullptr, 0); }, {0, 0, ""});

    // 256 units without a NUL: all of them.
    machine.add_keyboard(9, 90, wide_string(256, WCHAR{'k'}));
    text.fill(WCHAR{'x'});
    expect_outcome([&] { return capture::context_hardware_id(live, 2, text.data(), 600); }, {514, 0, ""});
    EXPECT_EQ(wide_string(text.data()), wide_string(256, WCHAR{'k'}));
}

TEST_F(OperationsTest, SetFilterSelectsByPredicateWithoutHoldingALock) {
    static std::atomic<InterceptionContext> context{0};
    context = live;
    // The predicate calls back into the context: a lock held around it would deadlock here.
    capture::context_set_filter(
        live,
        [](std::int32_t device) -> bool {
            (void)capture::context_get_filter(context, device);
            return device == 3 || device == 15;
        },
        0xABCD);
    EXPECT_EQ(errors::last_error_code(), 0U);
    for (std::int32_t device = 1; device <= 20; ++device) {
        EXPECT_EQ(capture::context_get_filter(live, device), device == 3 || device == 15 ? 0xABCD : 0)
            << device;
    }
    capture::context_set_filter(live, &capture::is_keyboard_device, 0xFFFF);
    EXPECT_EQ(capture::context_get_filter(live, 3), 0xFFFF);
    EXPECT_EQ(capture::context_get_filter(live, 15), 0xABCD) << "unselected devices keep their filter";
}

TEST_F(OperationsTest, WaitLooksOnlyWithTimeoutZeroAndSleepsWithoutTheStateLock) {
    expect_outcome([&] { return capture::context_wait(live, 0); }, {0, 0, ""});
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_EQ(capture::context_wait(live, INFINITE), 11);
        done = true;
    });
    // While the wait sleeps, the state lock is free for everything else.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(capture::context_receive(live, 11, buffer.data(), 1), 0U);
    }
    capture::context_set_filter(live, &capture::is_mouse_device, 0x1000);
    EXPECT_FALSE(done.load());
    machine.mouse(8, 3, 0);
    waiter.join();
    EXPECT_EQ(capture::context_receive(live, 11, buffer.data(), 8), 1U);
    EXPECT_EQ(buffer[0].x, 3);
}

TEST_F(OperationsTest, ReceiveTakesFromTheFrontInArrivalOrder) {
    capture::context_set_filter(live, &capture::is_valid_device, 0xFFFF);
    for (std::int32_t i = 1; i <= 10; ++i) {
        machine.key(7, static_cast<std::uint16_t>(i));
    }
    machine.mouse(8, 1, 2);
    machine.settle();
    std::array<codec::KeyboardStroke, 8> keys{};
    EXPECT_EQ(capture::context_receive(live, 1, keys.data(), 4), 4U);
    EXPECT_EQ(keys[3].code, 4);
    EXPECT_EQ(capture::context_wait(live, 0), 1) << "device 1's remaining strokes are older";
    EXPECT_EQ(capture::context_receive(live, 1, keys.data(), 8), 6U);
    EXPECT_EQ(keys[5].code, 10);
    EXPECT_EQ(capture::context_wait(live, 0), 11);
    EXPECT_EQ(capture::context_receive(live, 11, buffer.data(), 8), 1U);
    EXPECT_EQ(buffer[0].y, 2);
    EXPECT_EQ(capture::context_wait(live, 0), 0);
}

TEST(FilterRule, MatchesAsTheBitsSay) {
    struct Case {
        std::uint16_t filter;
        std::int32_t device;
        capture::QueuedStroke stroke;
        bool matches;
    };
    auto key = [](std::uint16_t state) {
        capture::QueuedStroke stroke;
        stroke.keyboard.state = state;
        return stroke;
    };
    auto mouse = [](std::uint16_t buttons, std::uint16_t flags, std::int32_t x, std::int32_t y) {
        capture::QueuedStroke stroke;
        stroke.mouse.state = buttons;
        stroke.mouse.flags = flags;
        stroke.mouse.x = x;
        stroke.mouse.y = y;
        return stroke;
    };
    const Case cases[] = {
        {0x0000, 1, key(0), false},
        {0x0001, 1, key(0), true},
        {0x0001, 1, key(1), false},
        {0x0002, 1, key(1), true},
        {0x0002, 1, key(0), false},
        {0x0004, 1, key(2), true},
        {0x0004, 1, key(3), true},
        {0x0004, 1, key(1), false},
        {0x0008, 10, key(4), true},
        {0x8000, 10, key(0x4000), true},
        {0x8000, 10, key(0x8000), false},
        {0xFFFF, 1, key(0), true},
        {0x1000, 11, mouse(0, 0, 1, 0), true},
        {0x1000, 11, mouse(0, 0, 0, -1), true},
        {0x1000, 11, mouse(0, 1, 0, 0), true},
        {0x1000, 11, mouse(0x0001, 0, 0, 0), false},
        {0x1001, 20, mouse(0x0001, 0, 0, 0), true},
        {0x0400, 20, mouse(0x0400, 0, 0, 0), true},
        {0xFFFF, 20, mouse(0, 0, 0, 0), false},
        {0xEFFF, 20, mouse(0, 0, 5, 5), false},
        {0x0000, 20, mouse(0xFFFF, 1, 5, 5), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capture::filter_matches(c.filter, c.device, c.stroke), c.matches)
            << "filter " << c.filter << " device " << c.device;
    }
}

TEST(OldestQueuedDevice, IsTheFrontWithTheSmallestSequence) {
    capture::Session session;
    // Its callers hold state_lock, which it asserts in the debug and sanitizer builds.
    const std::lock_guard state(session.state_lock);
    EXPECT_EQ(capture::oldest_queued_device(session), 0);
    auto queue = [&](std::int32_t device, std::uint64_t sequence) {
        capture::QueuedStroke stroke;
        stroke.device = device;
        stroke.sequence = sequence;
        session.slots[static_cast<std::size_t>(device)].queue.push_back(stroke);
    };
    queue(12, 1);
    queue(3, 2);
    queue(12, 3);
    EXPECT_EQ(capture::oldest_queued_device(session), 12);
    session.slots[12].queue.pop_front();
    EXPECT_EQ(capture::oldest_queued_device(session), 3);
    session.slots[3].queue.pop_front();
    EXPECT_EQ(capture::oldest_queued_device(session), 12);
}

} // namespace
} // namespace quarrow::test
