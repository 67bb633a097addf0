// Rules applied by the capture thread, end to end: documents set through the bridge, input produced by
// the machine's devices, and what reached the system or the host's queues.

#include "capture_machine.hpp"

#include "rules/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <utility>

#if !defined(_WIN32)
#include "support/sim_machine.hpp"
#endif

namespace quarrow::test {
namespace {

using nlohmann::json;
using Origin = driver_double::SystemRecord::Origin;

constexpr std::uint16_t key_a = 0x1E;
constexpr std::uint16_t key_b = 0x30;
constexpr std::uint16_t key_escape = 0x01;
constexpr std::uint16_t key_caps = 0x3A;
constexpr std::uint16_t key_control = 0x1D;
constexpr std::uint16_t key_shift = 0x2A;
constexpr std::uint16_t up = 0x01;
const wide_string twin_id = WIDE("HID\\VID_046D&PID_C31C&REV_6400");

// A document of one section: the match and the base layer's rules.
json one_section(json match, json base) {
    return json{{"devices",
                 json::array({json{{"match", std::move(match)}, {"layers", {{"base", std::move(base)}}}}})}};
}

// The last error that every operation records once capture has stopped with `code`.
json stopped_error(DWORD code) {
    return json{{"code", code},
                {"message",
                 recorded_windows_failure("Capture stopped; close/reopen after resolving the error", code)}};
}

// What one keyboard record that reached the system says.
struct Key {
    std::uint32_t source_id;
    std::uint16_t code;
    std::uint16_t state;

    friend bool operator==(const Key&, const Key&) = default;
};

void PrintTo(const Key& key, std::ostream* out) {
    *out << "{source " << key.source_id << ", code 0x" << std::hex << key.code << ", state " << key.state
         << "}";
}

// The keyboard records, each sent by the capture thread.
std::vector<Key> keys_of(const std::vector<driver_double::SystemRecord>& records) {
    std::vector<Key> keys;
    for (const driver_double::SystemRecord& record : records) {
        EXPECT_EQ(record.origin, Origin::sent);
        if (record.family == driver::keyboard_family) {
            keys.push_back({record.keyboard.source_id, record.keyboard.make_code, record.keyboard.flags});
        }
    }
    return keys;
}

// Keyboard records waiting in the driver's queues.
std::size_t queued_keys() {
    std::size_t queued = 0;
    for (const driver_double::ContextView& context : driver_double::contexts()) {
        queued += context.keyboard_queued;
    }
    return queued;
}

// The keys still down after these records reached the system, by code and E0 bit.
std::set<std::pair<std::uint16_t, bool>> keys_down(const std::vector<Key>& keys) {
    std::set<std::pair<std::uint16_t, bool>> down;
    for (const Key& key : keys) {
        const std::pair<std::uint16_t, bool> which{key.code, (key.state & 0x02) != 0};
        if ((key.state & up) == 0) {
            down.insert(which);
        } else {
            down.erase(which);
        }
    }
    return down;
}

class RulesTest : public testing::Test {
protected:
    CaptureMachine machine;
    JsonSession host;

    // Two keyboards that look the same (one hardware ID, two sources): devices 1 and 2; a mouse: 11.
    void add_twins_and_mouse() {
        machine.add_keyboard(7, 70, twin_id);
        machine.add_keyboard(8, 80, twin_id);
        machine.add_mouse(9, 90, WIDE("HID\\VID_046D&PID_C52B&MI_02"));
    }

    void set_rules(const json& document, const char* expected = R"({"ok":true,"result":{"warnings":[]}})") {
        EXPECT_EQ(host.text("set_rules", {{"rules", document}}), expected);
    }

    // Sets the simulated clock's pace (1: real time); under Windows time runs as it does.
    void time_scale(double scale) const {
#if !defined(_WIN32)
        ASSERT_EQ(sim_control({{"action", "time_scale"},
                               { "scale",
                                 scale }}),
                  (json{{"ok", true},
                        { "result",
                          json::object() }}));
#else
        (void)scale;
#endif
    }

    void tap(std::uint32_t source_id, std::uint16_t code) const {
        machine.key(source_id, code);
        machine.key(source_id, code, up);
    }
};

TEST_F(RulesTest, RemapOneOfTwoIdenticalKeyboards) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 2}}, {{"A", "B"}}));
    tap(7, key_a);
    tap(8, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(4)),
              (std::vector<Key>{{7, key_a, 0}, {7, key_a, up}, {8, key_b, 0}, {8, key_b, up}}));
}

TEST_F(RulesTest, MouseButtonRemappedToAnotherButton) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 11}}, {{"MouseBack", "MouseLeft"}}));
    machine.mouse(9, 0, 0, 0x0040);
    machine.mouse(9, 0, 0, 0x0080);
    machine.mouse(9, 5, -3);
    machine.settle();
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 3U);
    EXPECT_EQ(system[0].mouse.button_flags, 0x0001);
    EXPECT_EQ(system[1].mouse.button_flags, 0x0002);
    EXPECT_EQ(system[2].mouse.button_flags, 0);
    EXPECT_EQ(system[2].mouse.last_x, 5);
    for (const auto& record : system) {
        EXPECT_EQ(record.mouse.source_id, 9U);
    }
}

TEST_F(RulesTest, OneRecordsOutputGoesOutInOneSend) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "Shift+B"}}));
    driver_double::clear_requests();
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_shift, 0}, {7, key_b, 0}}));
    std::size_t sends = 0;
    for (const driver_double::Request& request : driver_double::requests()) {
        if (request.code == driver::IOCTL_SEND_KEYBOARD) {
            ++sends;
            EXPECT_EQ(request.input.size(), 2 * sizeof(driver::KeyboardInputRecord));
        }
    }
    EXPECT_EQ(sends, 1U);
}

TEST_F(RulesTest, TapHoldDecidesOnItsTimeoutWithNoFurtherInput) {
    add_twins_and_mouse();
#if !defined(_WIN32)
    // Long enough that the look before it has passed cannot race it; then simulated time runs ahead.
    constexpr int timeout_ms = 2000;
#else
    constexpr int timeout_ms = 1000;
#endif
    set_rules(
        one_section({{"device", 1}},
                    {{"CapsLock", {{"tap", "Escape"}, {"hold", "ControlLeft"}, {"timeout", timeout_ms}}}}));

    // A tap well inside the timeout is the tap action.
    tap(7, key_caps);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_escape, 0}, {7, key_escape, up}}));

    // A press alone is held back until the timeout decides it, with nothing else happening.
    machine.key(7, key_caps);
    machine.settle();
    EXPECT_TRUE(machine.take_system().empty());
    time_scale(0.001);
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_control, 0}}));
    time_scale(1);
    machine.key(7, key_caps, up);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_control, up}}));
}

TEST_F(RulesTest, HostReceivesWhatRulesHandToItAndTheFilterDecidesWhatTheyPass) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "host"}}));
    host.result("set_filter", {{"kind", "keyboard"}, {"filter", 0x0002}});
    machine.key(7, key_a);
    machine.key(7, key_b);
    machine.key(7, key_b, up);
    machine.key(8, key_a);
    machine.settle();
    // A goes to the host whatever the filter says; B has no rule, so the filter takes its release only;
    // device 2 has no rules at all.
    EXPECT_EQ(host.text("receive", {{"device", 1}, {"limit", 10}}),
              R"({"ok":true,"result":{"device":1,"strokes":[{"code":30,"information":0,"state":0},)"
              R"({"code":48,"information":0,"state":1}]}})");
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_b, 0}, {8, key_a, 0}}));
}

// How capture ends, or how the rules change, in the middle of a press.
class RulesEndTest : public RulesTest, public testing::WithParamInterface<json> {};

TEST_P(RulesEndTest, EndOfCaptureInTheMiddleOfAHoldLeavesNoKeyDown) {
    add_twins_and_mouse();
    set_rules(one_section(
        {{"device", 1}},
        {{"A", "Shift+B"}, {"CapsLock", {{"tap", "Escape"}, {"hold", "ControlLeft"}, {"timeout", 10000}}}}));
    machine.key(7, key_a);
    machine.key(7, key_caps);
    machine.settle();
    EXPECT_TRUE(host.call(GetParam()).value("ok", false));
    const std::vector<Key> keys = keys_of(machine.take_system());
    ASSERT_GE(keys.size(), 2U);
    EXPECT_EQ(keys[0], (Key{7, key_shift, 0}));
    EXPECT_EQ(keys[1], (Key{7, key_b, 0}));
    EXPECT_TRUE(keys_down(keys).empty()) << testing::PrintToString(keys);
}

INSTANTIATE_TEST_SUITE_P(Endings, RulesEndTest,
                         testing::Values(json{{"operation", "close"}}, json{{"operation", "cancel"}}));

struct RulesChange {
    const char* name;
    json request;
    // What a tap of CapsLock gives after the change.
    std::vector<Key> tap_after;
};

void PrintTo(const RulesChange& change, std::ostream* out) {
    *out << change.name;
}

class RulesChangeTest : public RulesTest, public testing::WithParamInterface<RulesChange> {};

// CapsLock mapped to Escape and held, A handed to the host and held, while the rules change: Escape is
// released at once, and then CapsLock's repeats and release never reach the system (CapsLock would
// toggle), whatever the new rules say of it or of its device; A's repeat and release go to the host,
// which saw it go down.
TEST_P(RulesChangeTest, KeysHeldThroughAChangeStaySilentOrGoOnToTheHost) {
    add_twins_and_mouse();
    host.result("set_filter", {{"kind", "keyboard"}, {"filter", 0}});
    set_rules(one_section({{"device", 1}}, {{"CapsLock", "Escape"}, {"A", "host"}}));
    machine.key(7, key_caps);
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_escape, 0}}));
    EXPECT_TRUE(host.call(GetParam().request).value("ok", false));
    // The old rule's output is released at once, before the call answers.
    EXPECT_EQ(keys_of(machine.take_system()), (std::vector<Key>{{7, key_escape, up}}));
    machine.key(7, key_caps);
    machine.key(7, key_caps);
    machine.key(7, key_a);
    machine.key(7, key_caps, up);
    machine.key(7, key_a, up);
    tap(7, key_caps);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(GetParam().tap_after.size())), GetParam().tap_after);
    EXPECT_EQ(host.text("receive", {{"device", 1}, {"limit", 10}}),
              R"({"ok":true,"result":{"device":1,"strokes":[{"code":30,"information":0,"state":0},)"
              R"({"code":30,"information":0,"state":0},{"code":30,"information":0,"state":1}]}})");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RulesChangeTest,
    testing::Values(
        RulesChange{"Replaced",
                    {{"operation", "set_rules"},
                     {"arguments", {{"rules", one_section({{"device", 1}}, {{"CapsLock", "ControlLeft"}})}}}},
                    {{7, key_control, 0}, {7, key_control, up}}},
        // The new rules no longer cover the device.
        RulesChange{"ReplacedElsewhere",
                    {{"operation", "set_rules"},
                     {"arguments", {{"rules", one_section({{"device", 2}}, {{"CapsLock", "ControlLeft"}})}}}},
                    {{7, key_caps, 0}, {7, key_caps, up}}},
        RulesChange{"Cleared", {{"operation", "clear_rules"}}, {{7, key_caps, 0}, {7, key_caps, up}}}),
    [](const testing::TestParamInfo<RulesChange>& info) { return std::string(info.param.name); });

// CapsLock mapped to Escape and held while capture stops. Escape is released at once. While the context
// lasts (a cancel) the capture thread goes on watching CapsLock: its repeats and release never reach the
// system (CapsLock would toggle), while other keys go to the system as after any stop. Once the context
// is gone (close, the session's close) or the driver revoked it, nothing is captured: CapsLock's repeats
// and release reach the system as themselves.
struct HeldThroughAStop {
    const char* name;
    void (*act)(JsonSession& host);
    bool raw_after;
};

void PrintTo(const HeldThroughAStop& stop, std::ostream* out) {
    *out << stop.name;
}

class HeldThroughAStopTest : public RulesTest, public testing::WithParamInterface<HeldThroughAStop> {};

TEST_P(HeldThroughAStopTest, CapsLockDoesNotToggleWhileTheContextLasts) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"CapsLock", "Escape"}}));
    machine.key(7, key_caps);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_escape, 0}}));
    GetParam().act(host);
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_escape, up}}));
    machine.key(7, key_caps);
    tap(7, key_b);
    machine.key(7, key_caps, up);
    machine.settle();
    const std::vector<Key> raw{{7, key_caps, 0}, {7, key_b, 0}, {7, key_b, up}, {7, key_caps, up}};
    const std::vector<Key> silent{{7, key_b, 0}, {7, key_b, up}};
    const std::vector<Key>& expected = GetParam().raw_after ? raw : silent;
    std::vector<Key> keys;
    ASSERT_TRUE(eventually([&] {
        for (const driver_double::SystemRecord& record : machine.take_system()) {
            keys.push_back({record.keyboard.source_id, record.keyboard.make_code, record.keyboard.flags});
        }
        return keys.size() >= expected.size();
    }));
    EXPECT_EQ(keys, expected);
    // With CapsLock up, nothing holds the driver any more.
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, HeldThroughAStopTest,
    testing::Values(HeldThroughAStop{"Cancelled", [](JsonSession& host) { host.result("cancel"); }, false},
                    HeldThroughAStop{"Closed", [](JsonSession& host) { host.result("close"); }, true},
                    HeldThroughAStop{"SessionClosed", [](JsonSession& host) { EXPECT_EQ(host.close(), 0U); },
                                     true},
                    HeldThroughAStop{"Revoked", [](JsonSession&) { driver_double::revoke(); }, true}),
    [](const testing::TestParamInfo<HeldThroughAStop>& info) { return std::string(info.param.name); });

TEST_F(RulesTest, KeysPressedAfterAReplacementFollowTheNewRules) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "B"}}));
    set_rules(one_section({{"device", 2}}, {{"A", "Escape"}}));
    tap(7, key_a);
    tap(8, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(4)),
              (std::vector<Key>{{7, key_a, 0}, {7, key_a, up}, {8, key_escape, 0}, {8, key_escape, up}}));
    EXPECT_EQ(host.text("clear_rules"), R"({"ok":true,"result":{}})");
    tap(8, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{8, key_a, 0}, {8, key_a, up}}));
}

// The capture thread feeds the rules only the records of devices with rules; the keys that a device
// without them holds down must still be known when rules start to apply to it: at the first rules of a
// context that captured already (keyboard 1), and at a replacement that adds the device (keyboard 2).
// A held key's auto-repeat is then not a new press.
TEST_F(RulesTest, KeysDownWhenRulesStartToApplyRepeatAndGoUpAsTheyPassed) {
    add_twins_and_mouse();
    host.result("initialize");
    machine.key(7, key_caps);
    machine.settle();
    set_rules(one_section({{"device", 1}}, {{"CapsLock", "Escape"}}));
    machine.key(7, key_caps);
    machine.key(7, key_caps, up);
    machine.key(8, key_caps);
    machine.settle();
    set_rules(one_section({{"kind", "keyboard"}}, {{"CapsLock", "Escape"}}));
    machine.key(8, key_caps);
    machine.key(8, key_caps, up);
    tap(7, key_caps);
    tap(8, key_caps);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(10)), (std::vector<Key>{{7, key_caps, 0},
                                                                  {7, key_caps, 0},
                                                                  {7, key_caps, up},
                                                                  {8, key_caps, 0},
                                                                  {8, key_caps, 0},
                                                                  {8, key_caps, up},
                                                                  {7, key_escape, 0},
                                                                  {7, key_escape, up},
                                                                  {8, key_escape, 0},
                                                                  {8, key_escape, up}}));
}

TEST_F(RulesTest, TheQueueBoundEndsCaptureWithNothingHeldAndNothingLost) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "host"}, {"B", "ShiftLeft"}}));
    machine.key(7, key_b);
    for (int i = 0; i < 8192; ++i) {
        machine.key(7, key_a);
        if (i % 1024 == 1023) {
            machine.settle();
        }
    }
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift, 0}}));
    // One stroke too many for the host: it goes to the system, the rules release what they hold, and
    // capture ends with 111.
    machine.key(7, key_a, 0, 99);
    const auto system = machine.take_system(2);
    EXPECT_EQ(keys_of(system), (std::vector<Key>{{7, key_a, 0}, {7, key_shift, up}}));
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(system[0].keyboard.extra_information, 99U);
    host.result("get_filter", {{"device", 1}});
    EXPECT_EQ(host.last_error()["code"], ERROR_BUFFER_OVERFLOW);
    // B stays silent until its release, while everything else goes to the system as after any stop;
    // then capture lets the driver go.
    machine.key(7, key_b);
    machine.key(7, key_a, up);
    machine.key(7, key_b, up);
    ASSERT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_EQ(keys_of(machine.take_system()), (std::vector<Key>{{7, key_a, up}}));
}

// The queues fill up with a key that the rules hand to the host; its release is held back behind an
// undecided tap-hold. Clearing the rules hands that release to the host, which finds no room: it goes to
// the system and capture ends with 111, though no stroke of the capture thread met the bound.
TEST_F(RulesTest, AReleaseForTheHostThatMeetsFullQueuesOnClearingEndsCapture) {
    add_twins_and_mouse();
    set_rules(one_section(
        {{"device", 1}},
        {{"A", "host"}, {"CapsLock", {{"tap", "Escape"}, {"hold", "ControlLeft"}, {"timeout", 10000}}}}));
    for (int i = 0; i < 8192; ++i) {
        machine.key(7, key_a);
        if (i % 1024 == 1023) {
            machine.settle();
        }
    }
    machine.key(7, key_caps);
    machine.key(7, key_a, up);
    machine.settle();
    EXPECT_TRUE(machine.take_system().empty());
    EXPECT_EQ(host.text("clear_rules"), R"({"ok":true,"result":{}})");
    // CapsLock, whose undecided press was dropped, stays silent until its release.
    machine.key(7, key_caps, up);
    ASSERT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_EQ(keys_of(machine.take_system()), (std::vector<Key>{{7, key_a, up}}));
    host.result("get_filter", {{"device", 1}});
    EXPECT_EQ(host.last_error(), stopped_error(ERROR_BUFFER_OVERFLOW));
}

// A send of the rules' output that the driver refuses is tried again (a few times in all). A refusal on
// every try ends capture, so that the keyboard goes to the system as without capture; the press that
// never went gets no release.
TEST_F(RulesTest, ARefusedSendOfTheRulesOutputIsTriedAgain) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "Shift+B"}}));
    driver_double::fail_request(driver::IOCTL_SEND_KEYBOARD, ERROR_ACCESS_DENIED);
    driver_double::limit_send(driver::IOCTL_SEND_KEYBOARD, 1, driver::status_device_busy);
    machine.key(7, key_a);
    machine.settle();
    // The first try is refused, the second takes Shift only, the third B.
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_shift, 0}, {7, key_b, 0}}));
    machine.key(7, key_a, up);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_b, up}, {7, key_shift, up}}));
    host.result("get_filter", {{"device", 1}});
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(RulesTest, ASendOfTheRulesOutputRefusedOnEveryTryEndsCaptureAndSendsNoRelease) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "Shift+B"}, {"C", "ControlLeft"}}));
    machine.key(8, key_a);
    machine.key(7, 0x2E);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{8, key_a, 0}, {7, key_control, 0}}));
    driver_double::fail_request(driver::IOCTL_SEND_KEYBOARD, ERROR_ACCESS_DENIED, driver_double::Times::once,
                                1);
    driver_double::fail_request(driver::IOCTL_SEND_KEYBOARD, ERROR_ACCESS_DENIED);
    driver_double::fail_request(driver::IOCTL_SEND_KEYBOARD, ERROR_ACCESS_DENIED);
    machine.key(7, key_a);
    // Shift and B never went down, so their releases are not sent; Control's is.
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_control, up}}));
    // A and C stay silent until their release; then capture lets the driver go.
    machine.key(7, key_a, up);
    machine.key(7, 0x2E, up);
    ASSERT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_TRUE(machine.take_system().empty());
    host.result("get_filter", {{"device", 1}});
    EXPECT_EQ(host.last_error(), stopped_error(ERROR_ACCESS_DENIED));
    EXPECT_EQ(host.text("delivery"), R"({"ok":true,"result":{"left_down":[],"undelivered":0}})");
}

// A release of what the rules hold that the driver refuses on every try, as capture ends or the rules
// change, is recorded with the key it leaves down, which "delivery" lists.
struct RefusedRelease {
    const char* name;
    json request;
};

void PrintTo(const RefusedRelease& change, std::ostream* out) {
    *out << change.name;
}

class RefusedReleaseTest : public RulesTest, public testing::WithParamInterface<RefusedRelease> {};

TEST_P(RefusedReleaseTest, IsRecordedWithWhatStaysDown) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "ShiftLeft"}}));
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift, 0}}));
    driver_double::fail_request(driver::IOCTL_SEND_KEYBOARD, DWORD{1450}, driver_double::Times::always);
    EXPECT_TRUE(host.call(GetParam().request).value("ok", false));
    EXPECT_EQ(host.last_error(),
              (json{{"code", DWORD{1450}},
                    {"message", recorded_windows_failure("Inject rules output", DWORD{1450})}}));
    EXPECT_EQ(host.text("delivery"),
              R"({"ok":true,"result":{"left_down":[{"device":1,)"
              R"("keyboard":{"code":42,"information":0,"state":1}}],"undelivered":0}})");
    EXPECT_TRUE(machine.take_system().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Disruptions, RefusedReleaseTest,
    testing::Values(RefusedRelease{"Replaced",
                                   {{"operation", "set_rules"},
                                    {"arguments", {{"rules", one_section({{"device", 2}}, {{"A", "B"}})}}}}},
                    RefusedRelease{"Cleared", {{"operation", "clear_rules"}}},
                    RefusedRelease{"Cancelled", {{"operation", "cancel"}}},
                    RefusedRelease{"Closed", {{"operation", "close"}}}),
    [](const testing::TestParamInfo<RefusedRelease>& info) { return std::string(info.param.name); });

TEST_F(RulesTest, ADevicePluggedInLaterIsMatched) {
    add_twins_and_mouse();
    set_rules(one_section({{"vid", "1234"}}, {{"A", "B"}}),
              R"({"ok":true,"result":{"warnings":["/devices/0: no present device matches this section"]}})");
    machine.add_keyboard(5, 50, WIDE("HID\\VID_1234&PID_0001"));
    tap(5, key_a);
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(4)),
              (std::vector<Key>{{5, key_b, 0}, {5, key_b, up}, {7, key_a, 0}, {7, key_a, up}}));
}

TEST_F(RulesTest, ARemovedDeviceLeavesNoKeyDown) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "ShiftLeft"}}));
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift, 0}}));
    ASSERT_TRUE(driver_double::remove_device(7, 70));
    // Any look at the devices notices the removal; the capture thread looks by itself when idle.
    time_scale(0.01);
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift, up}}));
}

// The snapshots the capture thread (or anyone) asked the driver for since the requests were cleared.
std::size_t snapshots_taken() {
    std::size_t taken = 0;
    for (const driver_double::Request& request : driver_double::requests()) {
        taken += request.code == driver::IOCTL_GET_DEVICE_SNAPSHOT ? 1 : 0;
    }
    return taken;
}

// While a key with rules is down, the removal of its keyboard is seen whatever other devices do: here a
// mouse that never stops moving.
TEST_F(RulesTest, ARemovalIsSeenWhileAnotherDeviceIsBusy) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "ShiftLeft"}}));
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift, 0}}));
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (!done.load()) {
            machine.mouse(9, 1, 0);
            Sleep(2);
        }
    });
    ASSERT_TRUE(driver_double::remove_device(7, 70));
    std::vector<Key> keys;
    const bool released = eventually([&] {
        for (const Key& key : keys_of(machine.take_system())) {
            keys.push_back(key);
        }
        return !keys.empty();
    });
    done = true;
    mover.join();
    ASSERT_TRUE(released);
    EXPECT_EQ(keys, (std::vector<Key>{{7, key_shift, up}}));
}

// An unplug and a replug at once, with the capture thread's one look between them, and a key held
// through them: what the old instance held is released, and the key's release from the new instance does
// not reach the system on its own, whether the key's press had emitted something or was still waiting for
// a tap-hold's decision.
TEST_F(RulesTest, AKeyHeldThroughAnUnplugAndReplugLeavesNothingDownAndNothingRaw) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}},
                          {{"A", "ShiftLeft"},
                           {"CapsLock", {{"tap", "Escape"}, {"hold", "ControlLeft"}, {"timeout", 10000}}}}));
    machine.key(7, key_a);
    machine.key(7, key_caps);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift, 0}}));
    driver_double::clear_requests();
    ASSERT_TRUE(driver_double::remove_device(7, 70));
    ASSERT_TRUE(eventually([] { return snapshots_taken() > 0; }));
    machine.add_keyboard(7, 70, twin_id);
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift, up}}));
    machine.key(7, key_caps, up);
    machine.key(7, key_a, up);
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_shift, 0}, {7, key_shift, up}}));
}

TEST_F(RulesTest, ARefusedDocumentChangesNothing) {
    add_twins_and_mouse();
    // Before any context: none is created.
    const json faulty = one_section({{"device", 1}}, {{"A", "Lefft"}});
    const std::string refusal =
        R"({"code":87,"message":"/devices/0/layers/base/A: unknown key \"Lefft\"","ok":false})";
    EXPECT_EQ(host.text("set_rules", {{"rules", faulty}}), refusal);
    EXPECT_TRUE(driver_double::contexts().empty());
    EXPECT_EQ(
        host.text("set_rules"),
        R"({"code":87,"message":"[json.exception.out_of_range.403] key 'rules' not found","ok":false})");
    EXPECT_TRUE(driver_double::contexts().empty());

    const json good = one_section({{"device", 1}}, {{"A", "B"}});
    set_rules(good);
    EXPECT_EQ(host.text("set_rules", {{"rules", faulty}}), refusal);
    EXPECT_EQ(host.result("get_rules")["rules"],
              rules::rules_to_json(*rules::parse_rules(good).value().document));
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_b, 0}, {7, key_b, up}}));
}

TEST_F(RulesTest, GetRulesAnswersTheNormalizedDocumentOrNull) {
    add_twins_and_mouse();
    EXPECT_EQ(host.text("get_rules"), R"({"ok":true,"result":{"rules":null}})");
    const json document = one_section({{"device", 1}}, {{"a", "esc"}});
    set_rules(document);
    const json normalized = rules::rules_to_json(*rules::parse_rules(document).value().document);
    EXPECT_EQ(host.result("get_rules"), (json{{"rules", normalized}}));
    // The normalized form is a document that means the same.
    set_rules(normalized);
    EXPECT_EQ(host.result("get_rules"), (json{{"rules", normalized}}));
    EXPECT_EQ(host.text("clear_rules"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(host.text("get_rules"), R"({"ok":true,"result":{"rules":null}})");
}

// Sections of long sequences whose normalized form is about 2.6 MB each: "ControlLeft+ShiftLeft+AltLeft+Q"
// for every "Ctrl+Shift+Alt+Q". Six fit the answer of "get_rules"; a seventh is refused when it is set.
json long_sequences(std::size_t sections) {
    const json steps(std::vector<std::string>(1024, "Ctrl+Shift+Alt+Q"));
    json base = json::object();
    for (const char* key : {"A",         "B",           "C",
                            "D",         "E",           "F",
                            "G",         "H",           "I",
                            "J",         "K",           "L",
                            "M",         "N",           "O",
                            "P",         "Q",           "R",
                            "S",         "T",           "U",
                            "V",         "W",           "X",
                            "Y",         "Z",           "1",
                            "2",         "3",           "4",
                            "5",         "6",           "7",
                            "8",         "9",           "0",
                            "F1",        "F2",          "F3",
                            "F4",        "F5",          "F6",
                            "F7",        "F8",          "F9",
                            "F10",       "F11",         "F12",
                            "Escape",    "Tab",         "Enter",
                            "Space",     "Backspace",   "Minus",
                            "Equal",     "BracketLeft", "BracketRight",
                            "Semicolon", "Quote",       "Backquote"}) {
        base[key] = json{{"sequence", steps}};
    }
    json document = json{{"devices", json::array()}};
    for (std::size_t i = 0; i < sections; ++i) {
        document["devices"].push_back(json{{"match", {{"device", 1}}}, {"layers", {{"base", base}}}});
    }
    return document;
}

TEST_F(RulesTest, EveryAcceptedDocumentFitsTheAnswerOfGetRules) {
    add_twins_and_mouse();
    const json largest = long_sequences(6);
    EXPECT_EQ(host.call("set_rules", {{"rules", largest}})["ok"], true);
    const std::string answer = host.text("get_rules");
    EXPECT_GT(answer.size(), 15'000'000U);
    EXPECT_LE(answer.size(), 16'777'216U);
    EXPECT_EQ(json::parse(answer)["result"]["rules"],
              rules::rules_to_json(*rules::parse_rules(largest).value().document));
    EXPECT_EQ(
        host.text("set_rules", {{"rules", long_sequences(7)}}),
        R"({"code":87,"message":"/devices/6: the rules up to here take more than 16776192 bytes in their )"
        R"(normalized form, which \"get_rules\" answers","ok":false})");
    EXPECT_EQ(host.text("get_rules"), answer);
}

TEST_F(RulesTest, RulesOperationsOnAStoppedContextRecordTheStop) {
    add_twins_and_mouse();
    set_rules(one_section({{"device", 1}}, {{"A", "B"}}));
    host.result("cancel");
    EXPECT_EQ(host.text("set_rules", {{"rules", one_section({{"device", 2}}, {{"A", "B"}})}}),
              R"({"ok":true,"result":{"warnings":[]}})");
    EXPECT_EQ(host.last_error(), stopped_error(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(host.text("get_rules"), R"({"ok":true,"result":{"rules":null}})");
    EXPECT_EQ(host.last_error(), stopped_error(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(host.text("clear_rules"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(host.last_error(), stopped_error(ERROR_OPERATION_ABORTED));
}

// Rules replaced and cleared over and over while a key is tapped without pause: every press the system
// receives has its release once the rules are cleared.
TEST_F(RulesTest, RulesChangingUnderSteadyInputLeaveNothingStuck) {
    add_twins_and_mouse();
    host.result("initialize");
    std::atomic<bool> done{false};
    std::atomic<int> produced{0};
    std::thread typist([&] {
        for (int i = 0; !done.load(); ++i) {
            machine.key(7, key_a, static_cast<std::uint16_t>(i % 2));
            produced.store(i + 1);
            // Never so fast that the driver's queue overflows: its overflow goes to the system directly.
            while (i % 64 == 63 && !done.load() && queued_keys() > 1024) {
                Sleep(0);
            }
        }
    });
    const json documents[] = {
        one_section({{"device", 1}}, {{"A", "ShiftLeft"}}), one_section({{"device", 1}}, {{"A", "Shift+B"}}),
        one_section({{"kind", "keyboard"}},
                    {{"A", {{"tap", "Escape"}, {"hold", "ControlLeft"}, {"timeout", 1}}}})};
    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round) {
        // Some input between two changes.
        while (produced.load() < 32 * (round + 1)) {
            Sleep(0);
        }
        const json& document = documents[static_cast<std::size_t>(round) % std::size(documents)];
        EXPECT_TRUE(host.call("set_rules", {{"rules", document}}).value("ok", false));
        if (round % 4 == 3) {
            host.result("clear_rules");
        }
    }
    done = true;
    typist.join();
    host.result("clear_rules");
    machine.key(7, key_a, up);
    machine.settle();
    const std::vector<Key> keys = keys_of(machine.take_system());
    EXPECT_GE(keys.size(), std::size_t{rounds});
    EXPECT_TRUE(keys_down(keys).empty()) << keys.size() << " records";
}

} // namespace
} // namespace quarrow::test
