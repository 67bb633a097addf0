// Random valid rules documents against random timelines of keyboard and mouse input, with releases of
// everything, replacements of the rules and changes of the application in front among them (sections and
// layers with conditions on it: keys held while the focus flips). After every physical key has been let go
// and the timers have run, nothing the engine injected or passed on is still down; a key every layer blocks
// never appears in the output; an injected release always follows its press; and a second run of the same
// input gives the same output, event for event.

#include "support/harness.hpp"

#include "rules/document.hpp"
#include "rules/document_model.hpp"
#include "rules/engine.hpp"
#include "rules/focus.hpp"
#include "rules/key_names.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace quarrow::fuzz;
using nlohmann::json;
using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;
using quarrow::rules::Destination;
using quarrow::rules::Engine;
using quarrow::rules::Event;

// The keys the documents and timelines use: few, so that rules, combos and decisions meet often.
constexpr std::array<const char*, 12> keys = {
    "A", "B", "C", "J", "K", "CapsLock", "Space", "ShiftLeft", "ControlLeft", "ArrowUp", "F1", "Tab"};
// Every layer blocks this key, and no rule emits it.
constexpr const char* blocked = "Q";
constexpr std::array<const char*, 5> buttons = {"MouseLeft", "MouseRight", "MouseMiddle", "MouseBack",
                                                "MouseForward"};
constexpr std::array<const char*, 4> wheels = {"WheelUp", "WheelDown", "WheelLeft", "WheelRight"};
constexpr std::array<const char*, 3> layer_names = {"base", "nav", "sym"};

class Generator {
public:
    explicit Generator(FuzzedDataProvider& data) : data_(data) {}

    json document() {
        json sections = json::array();
        sections.push_back(section(true));
        sections.push_back(section(false));
        return json{{"devices", std::move(sections)}};
    }

private:
    const char* pick_key() { return keys[data_.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)]; }
    const char* pick_button() {
        return buttons[data_.ConsumeIntegralInRange<std::size_t>(0, buttons.size() - 1)];
    }
    const char* pick_layer(bool base) {
        return layer_names[data_.ConsumeIntegralInRange<std::size_t>(base ? 0 : 1, layer_names.size() - 1)];
    }

    // A key, a button or a short chord of them.
    std::string chord(bool wheel_last) {
        std::string text = data_.ConsumeBool() ? pick_key() : pick_button();
        if (data_.ConsumeBool()) {
            std::string last = data_.ConsumeBool() ? pick_key() : pick_button();
            if (wheel_last && data_.ConsumeIntegralInRange(0, 3) == 0) {
                last = wheels[data_.ConsumeIntegralInRange<std::size_t>(0, wheels.size() - 1)];
            }
            if (last != text) {
                text += "+" + last;
            }
        }
        return text;
    }

    // An action for a key or button (held), a wheel direction, a tap or hold, or a combo.
    enum class Place { key, wheel, inner, combo };
    json action(Place place) {
        // Every kind of the parser's table, so that a new kind is fuzzed (the switch has no default).
        const auto& named = quarrow::rules::action_names[data_.ConsumeIntegralInRange<std::size_t>(
            0, quarrow::rules::action_names.size() - 1)];
        const std::string member(named.member);
        using quarrow::rules::ActionKind;
        switch (named.kind) {
        case ActionKind::key:
            return data_.ConsumeBool() ? json(chord(true)) : json{{member, chord(true)}};
        case ActionKind::sequence:
            return json{{member, sequence()}};
        case ActionKind::block:
            return data_.ConsumeBool() ? json(member) : json{{member, true}};
        case ActionKind::pass:
        case ActionKind::host:
            if (place == Place::combo) {
                return chord(true);
            }
            return data_.ConsumeBool() ? json(member) : json{{member, true}};
        case ActionKind::toggle:
            return json{{member, pick_layer(false)}};
        case ActionKind::switch_to:
            return json{{member, pick_layer(true)}};
        case ActionKind::layer:
            if (place == Place::wheel) {
                return chord(true);
            }
            return json{{member, pick_layer(false)}};
        case ActionKind::one_shot:
            if (place == Place::wheel || place == Place::combo) {
                return chord(false);
            }
            return json{{member, chord(false)}};
        case ActionKind::one_shot_layer:
            if (place == Place::wheel || place == Place::combo) {
                return chord(false);
            }
            return json{{member, pick_layer(false)}};
        case ActionKind::tap_hold:
            if (place != Place::key) {
                return chord(true);
            }
            return json{{"tap", action(Place::inner)},
                        {"hold", action(Place::inner)},
                        {"timeout", data_.ConsumeIntegralInRange(1, 400)},
                        {"decision",
                         std::string(quarrow::rules::decision_names[data_.ConsumeIntegralInRange<std::size_t>(
                             0, quarrow::rules::decision_names.size() - 1)])},
                        {"prior_idle", data_.ConsumeBool() ? 0 : data_.ConsumeIntegralInRange(1, 200)}};
        }
        return "block";
    }

    json sequence() {
        json steps = json::array();
        const int count = data_.ConsumeIntegralInRange(1, 4);
        for (int i = 0; i < count; ++i) {
            const int kind = data_.ConsumeIntegralInRange(0, 3);
            if (kind == 0) {
                steps.push_back(json{{"delay", data_.ConsumeIntegralInRange(0, 100)}});
            } else if (kind == 1) {
                steps.push_back(json{{"text", data_.ConsumeBool() ? "aB" : "1!"}});
            } else {
                steps.push_back(chord(true));
            }
        }
        return steps;
    }

    json section(bool keyboard) {
        json layers = json::object();
        for (const char* name : layer_names) {
            json rules = json::object();
            if (keyboard) {
                rules[blocked] = "block";
            }
            const int count = data_.ConsumeIntegralInRange(0, 6);
            for (int i = 0; i < count; ++i) {
                if (keyboard) {
                    rules[pick_key()] = action(Place::key);
                } else if (data_.ConsumeIntegralInRange(0, 3) == 0) {
                    rules[wheels[data_.ConsumeIntegralInRange<std::size_t>(0, wheels.size() - 1)]] =
                        action(Place::wheel);
                } else {
                    rules[pick_button()] = action(Place::key);
                }
            }
            layers[name] = std::move(rules);
        }
        json combos = json::array();
        const int count = data_.ConsumeIntegralInRange(0, 2);
        for (int i = 0; i < count; ++i) {
            // Distinct keys however few bytes are left: consecutive ones of the pool from a chosen start.
            std::set<std::string> members;
            const auto size = data_.ConsumeIntegralInRange<std::size_t>(2, 3);
            const std::size_t pool = keyboard ? keys.size() : buttons.size();
            const auto start = data_.ConsumeIntegralInRange<std::size_t>(0, pool - 1);
            const auto stride = data_.ConsumeIntegralInRange<std::size_t>(1, 2);
            for (std::size_t k = 0; members.size() < size; ++k) {
                const std::size_t index = (start + k * stride) % pool;
                members.insert(keyboard ? keys[index] : buttons[index]);
            }
            combos.push_back(json{{"keys", json(std::vector<std::string>(members.begin(), members.end()))},
                                  {"action", action(Place::combo)},
                                  {"window", data_.ConsumeIntegralInRange(1, 100)}});
        }
        json result{{"match", {{"kind", keyboard ? "keyboard" : "mouse"}}},
                    {"layers", std::move(layers)},
                    {"combos", std::move(combos)}};
        if (data_.ConsumeBool()) {
            result["when"] = condition();
        }
        if (data_.ConsumeBool()) {
            result["application_layers"] =
                json::array({json{{"layer", pick_layer(false)}, {"when", condition()}}});
        }
        return result;
    }

    // A condition on the application in front, over the focuses of the timeline (focuses below).
    json condition() {
        switch (data_.ConsumeIntegralInRange(0, 4)) {
        case 0:
            return json{{"exe", "wt.exe"}};
        case 1:
            return json{{"not", {{"exe", "game.exe"}}}};
        case 2:
            return json{{"any", json::array({json{{"exe", "wt.exe"}}, json{{"title", "*vim*"}}})}};
        case 3:
            return json{{"class", "Secure"}};
        default:
            return json{
                {"not", {{"any", json::array({json{{"exe", "wt.exe"}}, json{{"class", "Secure"}}})}}}};
        }
    }

    FuzzedDataProvider& data_;
};

std::shared_ptr<const quarrow::rules::Document> parse(const json& document) {
    auto parsed = quarrow::rules::parse_rules(document);
    if (parsed.failed()) {
        fail("a generated document was refused: " + parsed.failure().text + "\n" + document.dump());
    }
    return parsed.value().document;
}

// One input of the timeline.
struct Step {
    enum class Kind { key, button, wheel, move, release_all, replace, remove, focus } kind;
    std::int64_t time_us;
    std::int32_t device;
    std::uint8_t code = 0;
    bool extended = false;
    bool up = false;
    std::uint16_t state = 0;
    std::int16_t rolling = 0;
};

// The applications that come to the front: none, a terminal, a game, a process whose image cannot be read.
const std::array<json, 4> focuses = {
    json(nullptr), json{{"exe", "wt.exe"}, {"class", "Console"}, {"title", "vim notes"}},
    json{{"exe", "game.exe"}}, json{{"exe", nullptr}, {"path", nullptr}, {"class", "Secure"}, {"title", ""}}};

using Output =
    std::vector<std::tuple<std::int64_t, std::int32_t, int, std::uint16_t, std::uint16_t, std::int16_t>>;

// What reached the other side, per destination and device: the keys and buttons down.
struct Ledger {
    std::set<std::tuple<int, std::int32_t, std::uint16_t>> down; // destination, device, key slot or button
    bool blocked_may_pass = false; // a keyboard section has a condition on the application in front

    void note(const Event& event) {
        const int where = static_cast<int>(event.destination);
        if (event.device <= 10) {
            const KeyboardStroke& stroke = event.keyboard;
            // Where a section's condition on the application does not hold, its keys pass as without rules;
            // no rule ever injects the blocked key.
            require(!(stroke.code == quarrow::rules::find_key(blocked)->code && (stroke.state & 0x02) == 0 &&
                      (event.destination != Destination::pass || !blocked_may_pass)),
                    "a key every layer blocks reached the output");
            const auto slot =
                static_cast<std::uint16_t>(stroke.code + ((stroke.state & 0x02) != 0 ? 256 : 0));
            if ((stroke.state & 0x01) == 0) {
                down.insert({where, event.device, slot});
            } else if (down.erase({where, event.device, slot}) == 0) {
                require(event.destination != Destination::inject,
                        "an injected key went up that was not down");
            }
            return;
        }
        for (std::uint16_t b = 0; b < 5; ++b) {
            if ((event.mouse.state & (1U << (2 * b))) != 0) {
                down.insert({where, event.device, b});
            }
            if ((event.mouse.state & (2U << (2 * b))) != 0 && down.erase({where, event.device, b}) == 0) {
                require(event.destination != Destination::inject,
                        "an injected button went up that was not down");
            }
        }
    }
};

Output run(const json& first, const json& second, const std::vector<Step>& steps, bool check) {
    Output output;
    Ledger ledger;
    ledger.blocked_may_pass = first["devices"][0].contains("when") || second["devices"][0].contains("when");
    const auto record = [&](std::span<const Event> events, std::int64_t time) {
        for (const Event& event : events) {
            const bool keyboard = event.device <= 10;
            output.emplace_back(time, event.device, static_cast<int>(event.destination),
                                keyboard ? event.keyboard.code : event.mouse.state,
                                keyboard ? event.keyboard.state : event.mouse.flags,
                                keyboard ? 0 : event.mouse.rolling);
            if (check) {
                trace("  " + std::to_string(time / 1000) + " " + std::to_string(event.device) + " " +
                      (event.destination == Destination::inject ? "inject"
                       : event.destination == Destination::host ? "host"
                                                                : "pass") +
                      " " + std::to_string(keyboard ? event.keyboard.code : event.mouse.state) + "/" +
                      std::to_string(keyboard ? event.keyboard.state : event.mouse.rolling));
            }
            ledger.note(event);
        }
    };
    if (check) {
        trace("first: " + first.dump());
        trace("second: " + second.dump());
    }
    Engine engine(parse(first));
    std::int64_t now = 0;
    for (std::int32_t device : {1, 2, 11}) {
        record(engine.attach({device, device == 2 ? "HID\\VID_046D&PID_C31C" : ""}, 0), 0);
    }
    const auto timers_until = [&](std::int64_t time) {
        while (const auto deadline = engine.next_deadline()) {
            if (*deadline < now) {
                fail("a deadline in the past: " + std::to_string(*deadline) + " before " +
                     std::to_string(now));
            }
            if (*deadline > time) {
                break;
            }
            now = *deadline;
            record(engine.advance(*deadline), *deadline);
        }
    };
    // The physical keys and buttons down, to let them go at the end.
    std::set<std::tuple<std::int32_t, std::uint8_t, bool>> held_keys;
    std::set<std::uint16_t> held_buttons;
    bool replaced = false;
    for (const Step& step : steps) {
        timers_until(step.time_us);
        now = step.time_us;
        if (check) {
            trace(std::to_string(now / 1000) + " step " + std::to_string(static_cast<int>(step.kind)) +
                  " device " + std::to_string(step.device) + " code " + std::to_string(step.code) +
                  (step.extended ? "e" : "") + (step.up ? " up" : " down") + " state " +
                  std::to_string(step.state));
        }
        switch (step.kind) {
        case Step::Kind::key: {
            const KeyboardStroke stroke{
                step.code, static_cast<std::uint16_t>((step.extended ? 2 : 0) | (step.up ? 1 : 0)), 0};
            if (step.up) {
                held_keys.erase({step.device, step.code, step.extended});
            } else {
                held_keys.insert({step.device, step.code, step.extended});
            }
            record(engine.feed(step.device, stroke, now), now);
            break;
        }
        case Step::Kind::button:
            if ((step.state & 0x0155) != 0) {
                held_buttons.insert(step.state);
            } else {
                held_buttons.erase(static_cast<std::uint16_t>(step.state >> 1));
            }
            record(engine.feed(11, MouseStroke{step.state, 0, 0, 0, 0, 0}, now), now);
            break;
        case Step::Kind::wheel:
            record(engine.feed(11, MouseStroke{step.state, 0, step.rolling, 0, 0, 0}, now), now);
            break;
        case Step::Kind::move:
            record(engine.feed(11, MouseStroke{0, 0, 0, 3, -2, 0}, now), now);
            break;
        case Step::Kind::release_all:
            record(engine.release_all(now), now);
            break;
        case Step::Kind::focus: {
            const auto focus =
                quarrow::rules::focus_from_json(focuses[static_cast<std::size_t>(step.device)], "");
            require(!focus.failed(), "a generated focus was refused");
            engine.set_focus(focus.value());
            break;
        }
        case Step::Kind::replace:
            record(engine.replace(parse(replaced ? first : second), now), now);
            replaced = !replaced;
            break;
        case Step::Kind::remove:
            record(engine.release_device(step.device, now), now);
            // The system lets go of a removed device's own strokes; what the engine injected it must release.
            std::erase_if(ledger.down, [&](const auto& down) {
                return std::get<1>(down) == step.device &&
                       std::get<0>(down) != static_cast<int>(Destination::inject);
            });
            if (step.device == 11) {
                held_buttons.clear();
            } else {
                std::erase_if(held_keys, [&](const auto& held) { return std::get<0>(held) == step.device; });
            }
            break;
        }
    }
    // Every key and button let go, every timer run: nothing is down on the other side.
    const std::int64_t end = now + 1000;
    timers_until(end);
    now = end;
    for (const auto& [device, code, extended] : held_keys) {
        record(engine.feed(device,
                           KeyboardStroke{code, static_cast<std::uint16_t>((extended ? 2 : 0) | 1), 0}, now),
               now);
    }
    for (std::uint16_t down : held_buttons) {
        record(engine.feed(11, MouseStroke{static_cast<std::uint16_t>(down << 1), 0, 0, 0, 0, 0}, now), now);
    }
    timers_until(INT64_MAX);
    if (check) {
        if (!ledger.down.empty()) {
            std::string held;
            for (const auto& [where, device, slot] : ledger.down) {
                held +=
                    " " + std::to_string(where) + ":" + std::to_string(device) + ":" + std::to_string(slot);
            }
            fail("a key or button stayed down after every key was let go (destination:device:key):" + held);
        }
        require(engine.release_all(now).empty(),
                "release_all found something held after every key was let go");
    }
    return output;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    use_private_machine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider data(bytes, size);
    Generator generator(data);
    const json first = generator.document();
    const json second = generator.document();
    std::vector<Step> steps;
    std::int64_t time = 0;
    // As a device would: a key goes up only after it went down, a removed device's keys are up.
    std::set<std::tuple<std::int32_t, std::uint8_t, bool>> keys_down;
    std::set<unsigned> buttons_down;
    while (data.remaining_bytes() > 0 && steps.size() < 400) {
        time += data.ConsumeIntegralInRange<std::int64_t>(0, 250) * 1000 / (data.ConsumeBool() ? 1 : 10);
        Step step{Step::Kind::key, time, 1};
        const int kind = data.ConsumeIntegralInRange(0, 44);
        if (kind < 28) {
            step.device = data.ConsumeBool() ? 1 : 2;
            const char* name =
                kind == 0 ? blocked : keys[data.ConsumeIntegralInRange<std::size_t>(0, keys.size() - 1)];
            const auto key = quarrow::rules::find_key(name);
            step.code = key->code;
            step.extended = key->extended;
            const std::tuple<std::int32_t, std::uint8_t, bool> held{step.device, step.code, step.extended};
            step.up = data.ConsumeBool() && keys_down.contains(held);
            if (step.up) {
                keys_down.erase(held);
            } else {
                keys_down.insert(held);
            }
        } else if (kind < 34) {
            step.kind = Step::Kind::button;
            const auto button = data.ConsumeIntegralInRange<unsigned>(0, 4);
            const bool up = data.ConsumeBool() && buttons_down.contains(button);
            if (up) {
                buttons_down.erase(button);
            } else {
                buttons_down.insert(button);
            }
            step.state = static_cast<std::uint16_t>((up ? 2U : 1U) << (2 * button));
        } else if (kind < 36) {
            step.kind = Step::Kind::wheel;
            step.state = data.ConsumeBool() ? 0x0400 : 0x0800;
            step.rolling = data.ConsumeBool() ? 120 : -240;
        } else if (kind < 37) {
            step.kind = Step::Kind::move;
        } else if (kind < 38) {
            step.kind = Step::Kind::release_all;
        } else if (kind < 39) {
            step.kind = Step::Kind::replace;
        } else if (kind > 40) {
            step.kind = Step::Kind::focus;
            step.device = data.ConsumeIntegralInRange(0, 3);
        } else {
            step.kind = Step::Kind::remove;
            step.device = data.ConsumeBool() ? 1 : 11;
            if (step.device == 1) {
                std::erase_if(keys_down, [](const auto& held) { return std::get<0>(held) == 1; });
            } else {
                buttons_down.clear();
            }
        }
        steps.push_back(step);
    }
    const Output once = run(first, second, steps, true);
    const Output twice = run(first, second, steps, false);
    require(once == twice, "the same input gave different output on a second run");
    return 0;
}
