#include "oracle/stuck_keys.hpp"

#include "driver/protocol.hpp"
#include "driver_double/scripting.hpp"

#include <rezozaviverAdadARA.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quarrow::oracle {
namespace {

using driver_double::SystemRecord;
using nlohmann::json;

// The keyboards are matched by hardware ID: their numbers change when a new context lists them in
// another order (after a replug).
constexpr std::uint32_t keyboard_one = 7; // the one with rules, PID 0001
constexpr std::uint32_t keyboard_two = 8; // with rules now and then, PID 0002
const wide_string keyboard_one_id = WIDE("HID\\VID_1111&PID_0001");
const wide_string keyboard_two_id = WIDE("HID\\VID_1111&PID_0002");
constexpr std::uint32_t mouse_one = 9; // device 11
constexpr std::uint16_t caps_lock = 0x3A;
constexpr std::uint16_t key_up = 0x01;
constexpr std::uint16_t key_e0 = 0x02;
// CapsLock, A, S, D, F, J, K, H, Space.
constexpr std::array<std::uint16_t, 9> keys{caps_lock, 0x1E, 0x1F, 0x20, 0x21, 0x24, 0x25, 0x23, 0x39};
const char* const key_names[] = {"CapsLock", "A", "S", "D", "F", "J", "K", "H", "Space"};
// Back, middle and forward buttons: their down bits (the up bit is the next one). The outputs of rules
// are keys and buttons that the user does not press, so that a passed stroke and an output never meet
// on one key.
constexpr std::array<std::uint16_t, 3> buttons{0x0040, 0x0010, 0x0100};

class Bridge {
public:
    Bridge() { (void)node_quarrow_json_open(&id_); }
    ~Bridge() { close(); }
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    json call(const std::string& operation, const json& arguments = json::object()) const {
        const std::string text = json{{"operation", operation}, {"arguments", arguments}}.dump();
        char* answer = node_quarrow_json_call(id_, text.data(), static_cast<std::uint32_t>(text.size()));
        json parsed = answer != nullptr ? json::parse(answer, nullptr, false) : json();
        node_quarrow_json_free(answer);
        return parsed;
    }

    void close() {
        if (id_ != 0) {
            (void)node_quarrow_json_close(id_);
            id_ = 0;
        }
    }

private:
    std::uint64_t id_ = 0;
};

// The actions a key may have; CapsLock takes the first `caps_actions` only, none of which lets CapsLock
// itself through or hands it to the host.
json action_pool(unsigned index, unsigned decision) {
    static const char* const decisions[] = {"timeout", "permissive_hold", "hold_on_press"};
    switch (index) {
    case 0:
        return "Escape";
    case 1:
        return json{{"tap", "Escape"},
                    {"hold", "ControlLeft"},
                    {"timeout", 25},
                    {"decision", decisions[decision % 3]}};
    case 2:
        return "block";
    case 3:
        return json{{"layer", "nav"}};
    case 4:
        return json{{"one_shot", "ShiftLeft"}};
    case 5:
        return json{{"sequence", json::array({"Y", json{{"delay", 10}}, "U"})}};
    case 6:
        return "Ctrl+C";
    case 7:
        return json{{"toggle", "nav"}};
    case 8:
        return json{{"one_shot_layer", "nav"}};
    case 9:
        return json{{"tap", "Tab"},
                    {"hold", json{{"layer", "nav"}}},
                    {"timeout", 25},
                    {"decision", decisions[decision % 3]}};
    case 10:
        return "pass";
    case 11:
        return "host";
    case 12:
        return json{{"switch", "nav"}};
    default:
        return json{{"switch", "base"}};
    }
}
constexpr unsigned caps_actions = 10;
constexpr unsigned all_actions = 14;

json random_document(const Choose& choose) {
    json base = json::object();
    base["CapsLock"] = action_pool(choose(caps_actions), choose(3));
    for (std::size_t k = 1; k < keys.size(); ++k) {
        if (choose(3) != 0) {
            base[key_names[k]] = action_pool(choose(all_actions), choose(3));
        }
    }
    json section{
        {"match", {{"pid", "0001"}}},
        {"layers", {{"base", base}, {"nav", {{"H", "ArrowLeft"}, {"S", "Shift+Z"}, {"CapsLock", "Tab"}}}}}};
    if (choose(2) == 0) {
        section["combos"] = json::array({json{{"keys", {"J", "K"}}, {"action", "Enter"}, {"window", 20}}});
    }
    json devices = json::array({section});
    if (choose(2) == 0) {
        devices.push_back(
            json{{"match", {{"pid", "0002"}}}, {"layers", {{"base", {{"A", "X"}, {"S", "Shift+V"}}}}}});
    }
    static const char* const mouse_actions[] = {"BrowserBack", "Ctrl+MouseLeft", "block", "host",
                                                "MouseRight"};
    devices.push_back(json{
        {"match", {{"kind", "mouse"}}},
        {"layers", {{"base", {{"MouseBack", mouse_actions[choose(5)]}, {"MouseMiddle", "MouseLeft"}}}}}});
    return json{{"devices", devices}};
}

enum class Capture { running, stopped, none };

struct Run {
    Run(const Choose& choosing, const OracleMachine& on) : choose(choosing), machine(on) {}

    const Choose& choose;
    const OracleMachine& machine;
    std::optional<Bridge> bridge;
    Capture capture = Capture::none;
    bool rules_set = false;
    // Refusals of sends are scripted: capture may end before the next record is looked at.
    bool faults_armed = false;
    // Physically down: (source, code), and the mouse's buttons by their down bits.
    std::set<std::pair<std::uint32_t, std::uint16_t>> keys_down;
    std::uint16_t buttons_down = 0;
    // Keys and buttons the library reported it could not release: (source, code), buttons as 0x1000 | bit.
    std::set<std::pair<std::uint32_t, std::uint16_t>> reported;
    std::vector<SystemRecord> system;
    std::string script;

    void note(const std::string& line) { script += line + "\n"; }

    void key(std::uint32_t source, std::uint16_t code, bool up) {
        driver_double::produce_keyboard([&] {
            driver::KeyboardInputRecord record{};
            record.source_id = source;
            record.make_code = code;
            record.flags = up ? key_up : 0;
            return record;
        }());
        if (up) {
            keys_down.erase({source, code});
        } else {
            keys_down.insert({source, code});
        }
    }

    void button(std::uint16_t bits) {
        driver::MouseInputRecord record{};
        record.source_id = mouse_one;
        record.button_flags = bits;
        driver_double::produce_mouse(record);
        for (const std::uint16_t down : buttons) {
            if ((bits & down) != 0) {
                buttons_down |= down;
            }
            if ((bits & (down << 1)) != 0) {
                buttons_down = static_cast<std::uint16_t>(buttons_down & ~down);
            }
        }
    }

    void take_system() {
        const std::size_t before = system.size();
        for (SystemRecord& record : driver_double::take_system_log()) {
            system.push_back(record);
        }
        if (system.size() != before) {
            note("  the system has records " + std::to_string(before) + " to " +
                 std::to_string(system.size() - 1));
        }
    }

    void start() {
        if (!bridge) {
            bridge.emplace();
        }
        (void)bridge->call("initialize");
        (void)bridge->call("set_filter", {{"kind", "keyboard"}, {"filter", 0}});
        capture = Capture::running;
        rules_set = false;
        set_rules();
    }

    void set_rules() {
        const json document = random_document(choose);
        note("set_rules " + document.dump());
        (void)bridge->call("set_rules", {{"rules", document}});
        rules_set = capture == Capture::running;
    }

    // After a failure that may have ended capture: what the context says now.
    void look_at_capture() {
        if (capture != Capture::running) {
            return;
        }
        (void)bridge->call("get_filter", {{"device", 11}});
        if (bridge->call("last_error")["result"].value("code", 0U) != 0) {
            note("capture has stopped");
            capture = Capture::stopped;
        }
    }

    void note_delivery(const json& answer) {
        for (const json& entry : answer["result"]["left_down"]) {
            if (entry.contains("keyboard")) {
                // Either keyboard: the numbers say nothing of the sources here.
                reported.insert({keyboard_one, entry["keyboard"].value("code", 0)});
                reported.insert({keyboard_two, entry["keyboard"].value("code", 0)});
            } else {
                reported.insert(
                    {mouse_one, static_cast<std::uint16_t>(0x1000 | entry["mouse"].value("state", 0))});
            }
        }
    }

    // With nothing capturing, the user lets go of every key: those go to the system as they are.
    void let_go_uncaptured() {
        release_everything();
        machine.settle();
    }

    void release_everything() {
        const auto down = keys_down;
        for (const auto& [source, code] : down) {
            key(source, code, true);
        }
        for (const std::uint16_t bit : buttons) {
            if ((buttons_down & bit) != 0) {
                button(static_cast<std::uint16_t>(bit << 1));
            }
        }
    }

    void close_context(bool whole_session) {
        machine.settle();
        // The releases of a close meet no scripted fault here; those of the rules' other changes do.
        driver_double::clear_faults();
        faults_armed = false;
        if (whole_session) {
            note_delivery(bridge->call("delivery"));
            bridge->close();
            bridge.reset();
        } else {
            (void)bridge->call("close");
            note_delivery(bridge->call("delivery"));
        }
        capture = Capture::none;
        rules_set = false;
        let_go_uncaptured();
        start();
    }

    // One input step of the user.
    void input() {
        const unsigned what = choose(10);
        if (what < 7) {
            const std::uint32_t source = what < 5 ? keyboard_one : keyboard_two;
            const std::uint16_t code = keys[choose(static_cast<unsigned>(keys.size()))];
            const bool down = keys_down.contains({source, code});
            if (code == caps_lock && (source != keyboard_one || (!down && (capture != Capture::running ||
                                                                           !rules_set || faults_armed)))) {
                // CapsLock is pressed only while rules take it: not while capture may end before its press
                // is looked at, when it goes to the system with the rest of its batch.
                return;
            }
            const bool up = down && choose(2) == 0;
            note("key " + std::to_string(source) + " " + std::to_string(code) +
                 (up     ? " up"
                  : down ? " repeat"
                         : " down"));
            key(source, code, up);
        } else if (what < 9) {
            const std::uint16_t bit = buttons[choose(static_cast<unsigned>(buttons.size()))];
            const bool up = (buttons_down & bit) != 0;
            note(std::string("button ") + std::to_string(bit) + (up ? " up" : " down"));
            button(up ? static_cast<std::uint16_t>(bit << 1) : bit);
        } else {
            const unsigned pause = choose(30);
            note("pause " + std::to_string(pause));
            machine.sleep(pause);
        }
    }
};

// The disruptions, by name. A new kind is one more entry.
struct Disruption {
    const char* name;
    void (*run)(Run& run);
};

const Disruption disruptions[] = {
    {"replace", [](Run& run) { run.set_rules(); }},
    {"clear",
     [](Run& run) {
         (void)run.bridge->call("clear_rules");
         run.rules_set = false;
     }},
    {"cancel",
     [](Run& run) {
         (void)run.bridge->call("cancel");
         if (run.capture == Capture::running) {
             run.capture = Capture::stopped;
         }
     }},
    {"close", [](Run& run) { run.close_context(false); }},
    {"session_close", [](Run& run) { run.close_context(true); }},
    {"unplug_and_replug",
     [](Run& run) {
         run.machine.settle();
         driver_double::clear_requests();
         if (!driver_double::remove_device(keyboard_one, 70)) {
             return;
         }
         if (run.choose(2) == 0) {
             // The capture thread looks once before the keyboard is back (or it never looks: nothing is
             // down for it).
             for (int i = 0; i < 200; ++i) {
                 bool looked = false;
                 for (const driver_double::Request& request : driver_double::requests()) {
                     looked = looked || request.code == driver::IOCTL_GET_DEVICE_SNAPSHOT;
                 }
                 if (looked) {
                     break;
                 }
                 run.machine.sleep(1);
             }
         }
         driver_double::add_device({driver::keyboard_family, keyboard_one, 70, keyboard_one_id, 4, true});
     }},
    {"send_refused",
     [](Run& run) {
         // One to three refusals in a row: the last of three meets every try of one send.
         const unsigned refusals = 1 + run.choose(3);
         run.note("refusals " + std::to_string(refusals));
         run.faults_armed = true;
         for (unsigned i = 0; i < refusals; ++i) {
             driver_double::fail_request(driver::IOCTL_SEND_KEYBOARD, 1450);
         }
     }},
    {"revoke",
     [](Run& run) {
         run.machine.settle();
         driver_double::revoke();
         run.machine.sleep(5);
         run.capture = Capture::none;
         run.close_context(false);
     }},
};

std::string check(const Run& run) {
    std::string problems;
    std::map<std::pair<std::uint32_t, std::uint32_t>, bool>
        down; // (source, code | e0 << 16), buttons as 0x10000 | bit
    unsigned shown = 0;
    const auto problem = [&](const std::string& text) {
        if (shown++ < 8) {
            problems += text + "; ";
        }
    };
    const bool dump = std::getenv("QUARROW_STUCK_DUMP") != nullptr;
    for (std::size_t i = 0; i < run.system.size(); ++i) {
        const SystemRecord& record = run.system[i];
        const bool sent = record.origin == SystemRecord::Origin::sent;
        if (dump) {
            std::printf("%zu: %s source %u code 0x%x flags %u buttons 0x%x\n", i, sent ? "sent" : "raw",
                        record.keyboard.source_id + record.mouse.source_id, record.keyboard.make_code,
                        record.keyboard.flags, record.mouse.button_flags);
        }
        if (record.family == driver::keyboard_family) {
            const driver::KeyboardInputRecord& key = record.keyboard;
            const std::uint32_t which = key.make_code | ((key.flags & key_e0) != 0 ? 0x10000U : 0U);
            const bool up = (key.flags & key_up) != 0;
            if (key.make_code == caps_lock && (key.flags & key_e0) == 0 && !up) {
                problem("record " + std::to_string(i) + ": CapsLock went down at the system (" +
                        (sent                                                ? "sent"
                         : record.origin == SystemRecord::Origin::uncaptured ? "uncaptured"
                                                                             : "released") +
                        ")");
            }
            bool& is_down = down[{key.source_id, which}];
            if (up && !is_down && sent) {
                problem("record " + std::to_string(i) + ": the release of key " +
                        std::to_string(key.make_code) + " of source " + std::to_string(key.source_id) +
                        ", which the system did not hold");
            }
            is_down = !up;
        } else {
            const driver::MouseInputRecord& mouse = record.mouse;
            for (std::uint16_t bit = 0x0001; bit < 0x0400; bit = static_cast<std::uint16_t>(bit << 2)) {
                bool& is_down = down[{mouse.source_id, 0x100000U | bit}];
                if ((mouse.button_flags & bit) != 0) {
                    is_down = true;
                }
                if ((mouse.button_flags & (bit << 1)) != 0) {
                    if (!is_down && sent) {
                        problem("record " + std::to_string(i) + ": the release of button " +
                                std::to_string(bit) + ", which the system did not hold");
                    }
                    is_down = false;
                }
            }
        }
    }
    for (const auto& [which, is_down] : down) {
        if (!is_down) {
            continue;
        }
        const bool button = (which.second & 0x100000U) != 0;
        const std::pair<std::uint32_t, std::uint16_t> as_reported{
            which.first, static_cast<std::uint16_t>(button ? 0x1000U | ((which.second & 0xFFFFU) << 1)
                                                           : which.second & 0xFFFFU)};
        if (!run.reported.contains(as_reported)) {
            problem(std::string(button ? "button " : "key ") + std::to_string(which.second & 0xFFFFU) +
                    " of source " + std::to_string(which.first) + " stays down at the system");
        }
    }
    return problems;
}

} // namespace

OracleRun run_stuck_keys(const Choose& choose, unsigned steps, const OracleMachine& machine) {
    driver_double::add_device({driver::keyboard_family, keyboard_one, 70, keyboard_one_id, 4, true});
    driver_double::add_device({driver::keyboard_family, keyboard_two, 80, keyboard_two_id, 4, true});
    driver_double::add_device({driver::mouse_family, mouse_one, 90, {}, 4, true});
    (void)driver_double::take_system_log();
    Run run(choose, machine);
    run.start();
    for (unsigned step = 0; step < steps; ++step) {
        if (run.choose(8) == 0) {
            const Disruption& disruption =
                disruptions[run.choose(static_cast<unsigned>(std::size(disruptions)))];
            run.note(std::string("disruption ") + disruption.name);
            // The input before it has been looked at: a user's keys and a host's request do not race.
            machine.settle();
            disruption.run(run);
        } else {
            run.input();
        }
        run.look_at_capture();
        run.take_system();
    }
    // The user lets go of everything, the timers run out, and the rules go.
    run.note("the end");
    run.release_everything();
    machine.settle();
    machine.sleep(80);
    machine.settle();
    if (run.capture == Capture::running) {
        (void)run.bridge->call("clear_rules");
    }
    driver_double::clear_faults();
    run.note_delivery(run.bridge->call("delivery"));
    (void)run.bridge->call("close");
    run.note_delivery(run.bridge->call("delivery"));
    run.bridge->close();
    run.take_system();
    return OracleRun{check(run), run.script};
}

} // namespace quarrow::oracle
