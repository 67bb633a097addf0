// The panic chord and rules on trial in the capture thread, end to end: documents set through the bridge,
// input produced by the machine's keyboards, and what reached the system or the host's queues.

#include "capture_machine.hpp"

#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "rules/document.hpp"

#include <gtest/gtest.h>

#include <utility>

#if !defined(_WIN32)
#include "support/sim_machine.hpp"
#endif

namespace quarrow::test {
namespace {

using nlohmann::json;

constexpr std::uint16_t key_a = 0x1E;
constexpr std::uint16_t key_b = 0x30;
constexpr std::uint16_t key_escape = 0x01;
constexpr std::uint16_t key_shift_left = 0x2A;
constexpr std::uint16_t key_shift_right = 0x36;
constexpr std::uint16_t up = 0x01;

json keyboard_rules(json base, const json& top = json::object()) {
    json document = {{"devices", json::array({json{{"match", {{"device", 1}}},
                                                   {"layers", {{"base", std::move(base)}}}}})}};
    document.update(top);
    return document;
}

json normalized(const json& document) {
    return rules::rules_to_json(*rules::parse_rules(document).value().document);
}

// One keyboard record that reached the system: its source, code and state.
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

std::vector<Key> keys_of(const std::vector<driver_double::SystemRecord>& records) {
    std::vector<Key> keys;
    for (const driver_double::SystemRecord& record : records) {
        if (record.family == driver::keyboard_family) {
            keys.push_back({record.keyboard.source_id, record.keyboard.make_code, record.keyboard.flags});
        }
    }
    return keys;
}

constexpr const char* not_suspended = R"({"ok":true,"result":{"suspended":false,"trial":null}})";
constexpr const char* suspended = R"({"ok":true,"result":{"suspended":true,"trial":null}})";

class PanicAndTrialTest : public testing::Test {
protected:
    CaptureMachine machine;
    JsonSession host;

    void SetUp() override {
        machine.add_keyboard(7, 70, WIDE("HID\\VID_046D&PID_C31C"));
        machine.add_keyboard(8, 80, WIDE("HID\\VID_046D&PID_C31D"));
    }

    void set_rules(const json& document, json more = json::object()) {
        more["rules"] = document;
        EXPECT_EQ(host.text("set_rules", more), R"({"ok":true,"result":{"warnings":[]}})");
    }

    void tap(std::uint32_t source_id, std::uint16_t code) const {
        machine.key(source_id, code);
        machine.key(source_id, code, up);
    }

    // Both Shift keys and Escape, the default chord, pressed on a keyboard and left down.
    void press_chord(std::uint32_t source_id) const {
        machine.key(source_id, key_shift_left);
        machine.key(source_id, key_shift_right);
        machine.key(source_id, key_escape);
    }
    void release_chord(std::uint32_t source_id) const {
        machine.key(source_id, key_escape, up);
        machine.key(source_id, key_shift_right, up);
        machine.key(source_id, key_shift_left, up);
    }

    // Lets the rules clock run past `ms` milliseconds: fast on the simulated machine, in real time under
    // Windows.
    void let_time_pass(int ms) const {
#if !defined(_WIN32)
        ASSERT_EQ(sim_control({{"action", "time_scale"},
                               { "scale",
                                 0.001 }}),
                  (json{{"ok", true},
                        { "result",
                          json::object() }}));
        Sleep(static_cast<DWORD>(ms));
        ASSERT_EQ(sim_control({{"action", "time_scale"},
                               { "scale",
                                 1 }}),
                  (json{{"ok", true},
                        { "result",
                          json::object() }}));
#else
        Sleep(static_cast<DWORD>(ms));
#endif
    }
};

// A trial long enough that the test's own steps before it ends cannot race it.
#if !defined(_WIN32)
constexpr int trial_ms = 5000;
#else
constexpr int trial_ms = 1500;
#endif

TEST_F(PanicAndTrialTest, TheChordSuspendsEveryRuleAndTheSameChordResumes) {
    set_rules(keyboard_rules({{"A", "B"}, {"ShiftLeft", "ControlLeft"}}));
    EXPECT_EQ(host.text("rules_state"), not_suspended);
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_b, 0}}));

    // What the rules hold goes up; the chord's keys reach the system as they are: ShiftLeft, whose press
    // the rules made Control, is pressed as itself once the chord is complete.
    press_chord(7);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(6)), (std::vector<Key>{{7, 0x1D, 0},
                                                                 {7, key_shift_right, 0},
                                                                 {7, key_b, up},
                                                                 {7, 0x1D, up},
                                                                 {7, key_shift_left, 0},
                                                                 {7, key_escape, 0}}));
    EXPECT_EQ(host.text("rules_state"), suspended);

    // A, down through the suspension, stays silent until released; then every key goes as without rules.
    machine.key(7, key_a);
    machine.key(7, key_a, up);
    release_chord(7);
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(5)), (std::vector<Key>{{7, key_escape, up},
                                                                 {7, key_shift_right, up},
                                                                 {7, key_shift_left, up},
                                                                 {7, key_a, 0},
                                                                 {7, key_a, up}}));

    // The chord again: its keys pass while suspended and until released; then the rules apply again.
    press_chord(7);
    release_chord(7);
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(8)), (std::vector<Key>{{7, key_shift_left, 0},
                                                                 {7, key_shift_right, 0},
                                                                 {7, key_escape, 0},
                                                                 {7, key_escape, up},
                                                                 {7, key_shift_right, up},
                                                                 {7, key_shift_left, up},
                                                                 {7, key_b, 0},
                                                                 {7, key_b, up}}));
    EXPECT_EQ(host.text("rules_state"), not_suspended);
}

// Keyboard 2 has no rules, and a filter hands every key to the host: the chord is matched on keyboard 2
// all the same, and every key then goes where it would go with no rules, to the host.
TEST_F(PanicAndTrialTest, TheChordIsMatchedWhateverTheDeviceItsRulesAndItsFilter) {
    set_rules(keyboard_rules({{"A", "B"}}));
    EXPECT_EQ(host.text("set_filter", {{"kind", "keyboard"}, {"filter", 0xFFFF}}),
              R"({"ok":true,"result":{}})");
    press_chord(8);
    machine.settle();
    EXPECT_EQ(host.text("rules_state"), suspended);
    tap(7, key_a);
    machine.settle();
    EXPECT_TRUE(machine.take_system().empty());
    EXPECT_EQ(host.text("receive", {{"device", 2}, {"limit", 10}}),
              R"({"ok":true,"result":{"device":2,"strokes":[{"code":42,"information":0,"state":0},)"
              R"({"code":54,"information":0,"state":0},{"code":1,"information":0,"state":0}]}})");
    EXPECT_EQ(host.text("receive", {{"device", 1}, {"limit", 10}}),
              R"({"ok":true,"result":{"device":1,"strokes":[{"code":30,"information":0,"state":0},)"
              R"({"code":30,"information":0,"state":1}]}})");
}

TEST_F(PanicAndTrialTest, NeitherTheRulesOutputNorASendCompletesTheChord) {
    set_rules(keyboard_rules({{"A", "ShiftRight"}, {"B", "Escape"}}));
    // The rules hold ShiftRight and Escape down while ShiftLeft is held.
    machine.key(7, key_shift_left);
    machine.key(7, key_a);
    machine.key(7, key_b);
    machine.settle();
    // A host injects the whole chord on both keyboards.
    for (const int device : {1, 2}) {
        EXPECT_EQ(host.text("send", {{"device", device},
                                     {"strokes", json::array({json{{"code", key_shift_left}},
                                                              json{{"code", key_shift_right}},
                                                              json{{"code", key_escape}}})}}),
                  R"({"ok":true,"result":{"accepted":3}})");
    }
    machine.settle();
    EXPECT_EQ(host.text("rules_state"), not_suspended);
    machine.key(7, key_b, up);
    machine.key(7, key_b);
    machine.settle();
    const std::vector<Key> keys = keys_of(machine.take_system(11));
    EXPECT_EQ(keys.back(), (Key{7, key_escape, 0})) << testing::PrintToString(keys);
}

TEST_F(PanicAndTrialTest, AChordOfTheDocumentsOwnOrNone) {
    set_rules(keyboard_rules({{"A", "B"}}, {{"panic_chord", false}}));
    press_chord(7);
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(5)).back(), (Key{7, key_b, up}));
    EXPECT_EQ(host.text("rules_state"), not_suspended);
    release_chord(7);

    set_rules(keyboard_rules({{"A", "B"}}, {{"panic_chord", {"A", "Escape"}}}));
    machine.key(7, key_escape);
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(host.text("rules_state"), suspended);
    EXPECT_EQ(host.result("get_rules")["rules"]["panic_chord"], (json{"A", "Escape"}));
}

TEST_F(PanicAndTrialTest, ATrialThatRunsOutPutsThePreviousRulesBackReleasingWhatTheTriedOnesHold) {
    const json previous = keyboard_rules({{"A", "Escape"}});
    set_rules(previous);
    set_rules(keyboard_rules({{"A", "ShiftLeft"}}), {{"trial_ms", trial_ms}});
    const json state = host.result("rules_state");
    ASSERT_TRUE(state["trial"].is_object()) << state.dump();
    const auto remaining = state["trial"]["remaining_ms"].get<std::int64_t>();
    EXPECT_GT(remaining, 0);
    EXPECT_LE(remaining, trial_ms);

    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift_left, 0}}));
    let_time_pass(trial_ms);
    // The capture thread ends the trial on its own, with no input.
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift_left, up}}));
    EXPECT_EQ(host.text("rules_state"), not_suspended);
    EXPECT_EQ(host.result("get_rules"), (json{{"rules", normalized(previous)}}));
    // The key held through the change is silent until released; the next press follows the old rules.
    machine.key(7, key_a, up);
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_escape, 0}, {7, key_escape, up}}));
}

TEST_F(PanicAndTrialTest, ATrialOfTheFirstRulesEndsWithNoRules) {
    set_rules(keyboard_rules({{"A", "B"}}), {{"trial_ms", trial_ms}});
    let_time_pass(trial_ms);
    ASSERT_TRUE(eventually([&] { return host.result("get_rules")["rules"].is_null(); }));
    tap(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{7, key_a, 0}, {7, key_a, up}}));
}

struct Keeping {
    const char* name;
    json request;
    json kept; // the rules in effect once the trial's time is over
};

void PrintTo(const Keeping& keeping, std::ostream* out) {
    *out << keeping.name;
}

class TrialKeptTest : public PanicAndTrialTest, public testing::WithParamInterface<Keeping> {};

TEST_P(TrialKeptTest, ConfirmingOrSettingRulesAgainKeepsTheTriedRules) {
    set_rules(keyboard_rules({{"A", "Escape"}}));
    set_rules(keyboard_rules({{"A", "B"}}), {{"trial_ms", trial_ms}});
    EXPECT_TRUE(host.call(GetParam().request).value("ok", false));
    EXPECT_EQ(host.text("rules_state"), not_suspended);
    let_time_pass(trial_ms + trial_ms / 2);
    EXPECT_EQ(host.result("get_rules"), (json{{"rules", normalized(GetParam().kept)}}));
    EXPECT_EQ(host.text("confirm_rules"), R"({"ok":true,"result":{}})");
}

INSTANTIATE_TEST_SUITE_P(
    Keeping, TrialKeptTest,
    testing::Values(Keeping{"Confirmed", {{"operation", "confirm_rules"}}, keyboard_rules({{"A", "B"}})},
                    Keeping{"SetAgain",
                            {{"operation", "set_rules"},
                             {"arguments", {{"rules", keyboard_rules({{"A", "C"}})}}}},
                            keyboard_rules({{"A", "C"}})}),
    [](const testing::TestParamInfo<Keeping>& info) { return std::string(info.param.name); });

// A second trial while one runs keeps the first tried rules: the second trial's end brings those back.
TEST_F(PanicAndTrialTest, ATrialDuringATrialPutsBackTheRulesItReplaced) {
    set_rules(keyboard_rules({{"A", "Escape"}}));
    set_rules(keyboard_rules({{"A", "B"}}), {{"trial_ms", 600000}});
    set_rules(keyboard_rules({{"A", "C"}}), {{"trial_ms", trial_ms}});
    let_time_pass(trial_ms);
    ASSERT_TRUE(eventually([&] { return host.text("rules_state") == std::string(not_suspended); }));
    EXPECT_EQ(host.result("get_rules"), (json{{"rules", normalized(keyboard_rules({{"A", "B"}}))}}));
}

// Capture ends while rules are on trial: what they hold is released, the trial is over, no restore comes
// later, and the session's rules are the previous ones (the stopped context answers none to "get_rules",
// so the session is looked at itself: the one context registered, whichever number it has).
TEST_F(PanicAndTrialTest, ATrialEndsWithCapture) {
    const json previous = keyboard_rules({{"A", "Escape"}});
    set_rules(previous);
    set_rules(keyboard_rules({{"A", "ShiftLeft"}}), {{"trial_ms", trial_ms}});
    machine.key(7, key_a);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift_left, 0}}));
    EXPECT_EQ(host.text("cancel"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{7, key_shift_left, up}}));
    EXPECT_EQ(host.text("rules_state"), not_suspended);
    EXPECT_EQ(host.last_error()["code"], ERROR_OPERATION_ABORTED);
    let_time_pass(trial_ms);
    EXPECT_TRUE(machine.take_system().empty());
    Result<std::shared_ptr<capture::Session>> session = capture::find_session(0);
    for (capture::InterceptionContext context = 1; context < 1000 && session.failed(); ++context) {
        session = capture::find_session(context);
    }
    ASSERT_FALSE(session.failed());
    const std::lock_guard io(session.value()->io_lock);
    const auto& engine = session.value()->rules.engine;
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(rules::rules_to_json(*engine->document()), normalized(previous));
    EXPECT_FALSE(session.value()->rules.trial.has_value());
}

TEST_F(PanicAndTrialTest, TrialTimesOutsideTheirRangeAreRefusedBeforeAnythingChanges) {
    const std::string refusal =
        R"({"code":87,"message":"trial_ms: expected whole milliseconds, 1 to 600000","ok":false})";
    for (const json& value : {json(0), json(600001), json(-1), json(1.5), json(100.0), json("15s"),
                              json(nullptr), json(true), json(18446744073709551615ULL)}) {
        EXPECT_EQ(host.text("set_rules", {{"rules", keyboard_rules({{"A", "B"}})}, {"trial_ms", value}}),
                  refusal)
            << value.dump();
    }
    // Nothing was set, and no context was created for it.
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);
    set_rules(keyboard_rules({{"A", "B"}}), {{"trial_ms", 1}});
    set_rules(keyboard_rules({{"A", "B"}}), {{"trial_ms", 600000}});
    EXPECT_EQ(host.result("rules_state")["trial"]["remaining_ms"].get<std::int64_t>() > 599000, true);
}

} // namespace
} // namespace quarrow::test
