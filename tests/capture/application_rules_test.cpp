// Rules that follow the application in front, applied by the capture thread: the window in front read
// through the system's calls (the simulated desktop on Linux, Wine's own desktop window on Windows),
// decided at each press, with the focus moving while keys are held.

#include "capture_machine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if !defined(_WIN32)
#include "sim/core/faults.hpp"
#include "sim/desktop/desktop.hpp"
#include "support/sim_machine.hpp"
#endif

namespace quarrow::test {
namespace {

using nlohmann::json;

constexpr std::uint16_t key_caps = 0x3A;
constexpr std::uint16_t key_escape = 0x01;
constexpr std::uint16_t key_control = 0x1D;
constexpr std::uint16_t key_meta = 0x5B; // E0 5B
constexpr std::uint16_t up = 0x01;
constexpr std::uint16_t e0 = 0x02;

struct Key {
    std::uint16_t code;
    std::uint16_t state;
    friend bool operator==(const Key&, const Key&) = default;
};

void PrintTo(const Key& key, std::ostream* out) {
    *out << "{0x" << std::hex << key.code << ", " << key.state << "}";
}

std::vector<Key> keys_of(const std::vector<driver_double::SystemRecord>& records) {
    std::vector<Key> keys;
    for (const auto& record : records) {
        if (record.family == driver::keyboard_family) {
            keys.push_back({record.keyboard.make_code, record.keyboard.flags});
        }
    }
    return keys;
}

// CapsLock to Escape while `when` holds; Ctrl and Meta swapped in the "term" layer while `term` holds.
json rules_with(const json& when, const json& term = json::object()) {
    json section = {
        {"match", {{"kind", "keyboard"}}}, {"layers", {{"base", {{"CapsLock", "Escape"}}}}}, {"when", when}};
    if (!term.empty()) {
        section["layers"]["term"] = {{"ControlLeft", "MetaLeft"}, {"MetaLeft", "ControlLeft"}};
        section["application_layers"] = json::array({json{{"layer", "term"}, {"when", term}}});
    }
    return json{{"devices", json::array({section})}};
}

class ApplicationRules : public testing::Test {
protected:
    CaptureMachine machine;
    JsonSession host;

    void SetUp() override { machine.add_keyboard(7, 70, WIDE("HID\\VID_046D&PID_C31C")); }
#if !defined(_WIN32)
    void TearDown() override {
        sim_control({{"action", "admin"}, { "admin", true }});
        sim::desktop::reset();
        sim::faults::clear();
    }
#endif

    void set_rules(const json& document) {
        EXPECT_EQ(host.text("set_rules", {{"rules", document}}), R"({"ok":true,"result":{"warnings":[]}})");
    }

    // Taps a key and answers what reached the system.
    std::vector<Key> tap(std::uint16_t code, std::uint16_t state = 0) const {
        machine.key(7, code, state);
        machine.key(7, code, static_cast<std::uint16_t>(state | up));
        machine.settle();
        return keys_of(machine.take_system(2));
    }
};

#if !defined(_WIN32)

// The simulated desktop: a process and its top-level window, brought to the front.
struct App {
    DWORD process = 0;
    std::uintptr_t window = 0;
};

App start_app(const std::string& path, const std::string& class_name, const std::string& title,
              bool elevated = false, bool unreadable = false) {
    App app;
    app.process = sim_control({{"action", "process"},
                               {"path", path},
                               {"elevated", elevated},
                               {"unreadable", unreadable}})["result"]["process"]
                      .get<DWORD>();
    app.window = sim_control({{"action", "window"},
                              {"process", app.process},
                              {"class", class_name},
                              {"title", title},
                              {"foreground", true}})["result"]["window"]
                     .get<std::uintptr_t>();
    return app;
}

void bring_to_front(const App& app) {
    ASSERT_EQ(sim_control({{"action", "foreground"}, {"window", app.window}})["ok"], true);
}

TEST_F(ApplicationRules, EachPressFollowsTheWindowInFrontAndItsReleaseFollowsThePress) {
    const App terminal = start_app("C:\\Program Files\\WindowsTerminal\\WindowsTerminal.exe",
                                   "CASCADIA_HOSTING_WINDOW_CLASS", "PowerShell");
    const App notepad = start_app("C:\\Windows\\notepad.exe", "Notepad", "notes.txt - Notepad");
    set_rules(rules_with(json::object(), {{"exe", "WindowsTerminal.exe"}}));
    EXPECT_EQ(tap(key_control), (std::vector<Key>{{key_control, 0}, {key_control, up}}));
    bring_to_front(terminal);
    EXPECT_EQ(tap(key_control), (std::vector<Key>{{key_meta, e0}, {key_meta, e0 | up}}));

    // Held in the terminal, let go in Notepad: Meta goes up; then a press in Notepad is Ctrl again.
    machine.key(7, key_control);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{key_meta, e0}}));
    bring_to_front(notepad);
    machine.key(7, key_control); // a repeat follows its press too
    machine.key(7, key_control, up);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(2)), (std::vector<Key>{{key_meta, e0}, {key_meta, e0 | up}}));
    EXPECT_EQ(tap(key_control), (std::vector<Key>{{key_control, 0}, {key_control, up}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));
}

TEST_F(ApplicationRules, AGameWithNothingRemappedAndNoWindowInFront) {
    const App game = start_app("D:\\Games\\Quake\\quake.exe", "QuakeWindow", "Quake");
    set_rules(rules_with({{"not", {{"exe", "quake.exe"}}}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_caps, 0}, {key_caps, up}}));
    // No window in front (the desktop switching): not the game, so the rules apply.
    ASSERT_EQ(sim_control({{"action", "foreground"}, {"window", nullptr}})["ok"], true);
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));
    // The game ends while CapsLock is held from before: its release is the Escape's.
    bring_to_front(game);
    machine.key(7, key_caps);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{key_caps, 0}}));
    ASSERT_EQ(sim_control({{"action", "end_process"}, {"process", game.process}})["ok"], true);
    machine.key(7, key_caps, up);
    machine.settle();
    EXPECT_EQ(keys_of(machine.take_system(1)), (std::vector<Key>{{key_caps, up}}));
}

// A full-screen store app is a frame of the frame host's process whose child is the app's CoreWindow.
TEST_F(ApplicationRules, AStoreAppIsItsOwnExecutableNotItsFrameHost) {
    const App host_app =
        start_app("C:\\Windows\\System32\\ApplicationFrameHost.exe", "ApplicationFrameWindow", "Calculator");
    const DWORD calculator =
        sim_control(
            {{"action", "process"},
             {"path", "C:\\Program Files\\WindowsApps\\Microsoft.WindowsCalculator\\CalculatorApp.exe"}})
            ["result"]["process"]
                .get<DWORD>();
    ASSERT_EQ(sim_control({{"action", "window"},
                           {"process", calculator},
                           {"class", "Windows.UI.Core.CoreWindow"},
                           {"title", "Calculator"},
                           {"parent", host_app.window}})["ok"],
              true);
    set_rules(rules_with({{"exe", "CalculatorApp.exe"}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));
    const json front = host.result("foreground_window");
    EXPECT_EQ(front["focus"]["exe"], "CalculatorApp.exe");
    EXPECT_EQ(front["focus"]["class"], "ApplicationFrameWindow");
    EXPECT_EQ(front["store_app"], true);
    EXPECT_EQ(front["process"], calculator);
    EXPECT_EQ(front["rules"]["focus"], front["focus"]);
}

// Elevated windows are read with the least access right; a protected process's image cannot be read at
// all, and counts as neither a match nor a mismatch.
TEST_F(ApplicationRules, ElevatedWindowsResolveAndUnreadableOnesMatchNothing) {
    start_app("C:\\Windows\\regedit.exe", "RegEdit_RegEdit", "Registry Editor", true);
    set_rules(rules_with({{"exe", "regedit.exe"}}));
    // The library runs without elevation from here on (the context exists already).
    ASSERT_EQ(sim_control({{"action", "admin"}, {"admin", false}})["ok"], true);
    set_rules(rules_with({{"exe", "regedit.exe"}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));

    start_app("C:\\Windows\\System32\\guarded.exe", "Guarded", "Guarded", false, true);
    for (const json& when : {json{{"exe", "guarded.exe"}}, json{{"not", {{"exe", "guarded.exe"}}}}}) {
        set_rules(rules_with(when));
        EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_caps, 0}, {key_caps, up}})) << when.dump();
    }
    // The class could be read: a condition on it holds.
    set_rules(rules_with({{"class", "Guarded"}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));
    const json rules_read = host.result("foreground_window")["rules"];
    EXPECT_EQ(rules_read["error"], (json{{"call", "OpenProcess"}, {"code", 5}}));
    EXPECT_EQ(rules_read["focus"]["exe"], nullptr);
    EXPECT_GE(rules_read["failures"].get<int>(), 1);
    EXPECT_EQ(sim::desktop::open_process_handles(), 0U);
}

// A hung window in front never blocks the capture thread: nothing sends it a message.
TEST_F(ApplicationRules, AHungWindowInFrontBlocksNothing) {
    const App busy = start_app("C:\\busy.exe", "Busy", "busy - Not Responding");
    ASSERT_EQ(sim_control({{"action", "window_hung"}, {"window", busy.window}, {"hung", true}})["ok"], true);
    set_rules(rules_with({{"title", "*Not Responding"}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));
    // A title change is seen at the next press.
    ASSERT_EQ(sim_control({{"action", "window_title"}, {"window", busy.window}, {"title", "busy"}})["ok"],
              true);
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_caps, 0}, {key_caps, up}}));
    EXPECT_EQ(sim::desktop::messages_sent(), 0U);
}

// With the focus unchanged a press costs one look at the foreground window (a release none: it follows
// its press); the process is opened once per change of window.
TEST_F(ApplicationRules, TheWindowIsReadAgainOnlyWhenAnotherIsInFront) {
    const App first = start_app("C:\\one.exe", "One", "one");
    const App second = start_app("C:\\two.exe", "Two", "two");
    set_rules(rules_with({{"exe", "one.exe"}}));
    bring_to_front(first);
    tap(key_caps); // the first read
    sim::faults::count_calls(true);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));
    }
    auto counts = sim::faults::call_counts();
    EXPECT_EQ(counts["GetForegroundWindow"], 5U);
    EXPECT_EQ(counts["OpenProcess"], 0U);
    EXPECT_EQ(counts["InternalGetWindowText"], 0U); // no condition looks at titles
    bring_to_front(second);
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_caps, 0}, {key_caps, up}}));
    counts = sim::faults::call_counts();
    EXPECT_EQ(counts["OpenProcess"], 1U);
    EXPECT_EQ(counts["GetWindowTextW"], 0U);
}

// A failure to read the window in front is a value: the rules behave as with no application in front, and
// the failure is answered by "foreground_window". The next record reads again.
TEST_F(ApplicationRules, AFailedReadIsNoApplicationAndIsVisible) {
    start_app("C:\\one.exe", "One", "one");
    set_rules(rules_with({{"not", {{"exe", "one.exe"}}}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_caps, 0}, {key_caps, up}}));
    ASSERT_EQ(sim_control({{"action", "fault"},
                           {"function", "GetWindowThreadProcessId"},
                           {"error", 1400},
                           {"mode", "always"}})["ok"],
              true);
    ASSERT_EQ(sim_control({{"action", "foreground"}, {"window", nullptr}})["ok"], true);
    start_app("C:\\one.exe", "One", "one again");
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}));
    const json answer = host.result("foreground_window");
    EXPECT_EQ(answer["error"], (json{{"call", "GetWindowThreadProcessId"}, {"code", 1400}}));
    EXPECT_EQ(answer["focus"], nullptr);
    EXPECT_EQ(answer["rules"]["error"], answer["error"]);
    sim::faults::clear();
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_caps, 0}, {key_caps, up}}));
}

#else

// Wine's desktop window is in front of a session without a display: the explorer's. Rules match it.
TEST_F(ApplicationRules, TheWindowInFrontUnderWineIsTheDesktopsAndRulesMatchIt) {
    // Without a display Wine's windows are its desktop's; a program that showed a window of its own (a
    // console's) and ended leaves none in front. The desktop's window is brought to the front first.
    SetForegroundWindow(GetDesktopWindow());
    json front;
    EXPECT_TRUE(eventually([&] {
        front = host.result("foreground_window");
        return !front["focus"].is_null();
    })) << front.dump();
    ASSERT_NE(front["focus"], nullptr) << front.dump();
    EXPECT_EQ(front["error"], nullptr);
    EXPECT_EQ(front["focus"]["exe"], "explorer.exe");
    set_rules(rules_with({{"exe", "explorer.exe"}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_escape, 0}, {key_escape, up}}))
        << host.result("foreground_window").dump();
    set_rules(rules_with({{"exe", "notepad.exe"}}, {{"path", "*\\explorer.exe"}}));
    EXPECT_EQ(tap(key_caps), (std::vector<Key>{{key_caps, 0}, {key_caps, up}}));
    set_rules(rules_with(json::object(), {{"path", "*\\explorer.exe"}}));
    EXPECT_EQ(tap(key_control), (std::vector<Key>{{key_meta, e0}, {key_meta, e0 | up}}));
    const json rules_read = host.result("foreground_window")["rules"];
    EXPECT_EQ(rules_read["focus"], front["focus"]) << rules_read.dump();
}

#endif

} // namespace
} // namespace quarrow::test
