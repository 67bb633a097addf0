// Rules that follow the application in front, as the capture thread runs them: at each record it asks
// for the foreground window (one call while the window stays the same) and tells the engine when another
// is in front, then feeds the record.
//
//   1. The cost of a stroke through a section with conditions (its own "when" and an application layer)
//      with the focus unchanged, against the same strokes through the same rules without conditions and
//      without asking for the window: what an event hook would cost per stroke, nothing. Alternating
//      turns, each side's median (goal: at most 1.2 times).
//   2. The focus moved to another window every millisecond by a thread of its own while keys are
//      pressed: each press whose window did not change while it was decided must have been decided by
//      that window (goal: 0 decided by the old one). An event hook tells the thread of a change only when
//      its notification is handled, after a press that came first.

#include "allocation_counter.hpp"
#include "bench_support.hpp"

#include "capture/foreground.hpp"
#include "rules/document.hpp"
#include "rules/engine.hpp"
#include "rules/key_names.hpp"
#include "sim/desktop/desktop.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quarrow::bench::Bound;
using quarrow::bench::print_goal;
using quarrow::codec::KeyboardStroke;

constexpr int turns = 41;
constexpr int rounds_per_turn = 200;

// Letters to Dvorak, Caps as Escape and Control, and a terminal layer; with `conditions` the section
// applies outside the game only and the terminal layer follows the terminal.
nlohmann::json document(bool conditions) {
    const std::string qwerty = "QWERTYUIOPASDFGHJKLZXCVBNM";
    const std::string dvorak = "PYFGCRLAOEUIDHTNSQJKXBMWVZ";
    nlohmann::json base = nlohmann::json::object();
    for (std::size_t i = 0; i < qwerty.size(); ++i) {
        base[std::string(1, qwerty[i])] = std::string(1, dvorak[i]);
    }
    base["CapsLock"] = {{"tap", "Escape"}, {"hold", "ControlLeft"}, {"decision", "permissive_hold"}};
    nlohmann::json section = {{"match", {{"kind", "keyboard"}}},
                              {"layers", {{"base", base}, {"terminal", {{"ControlLeft", "MetaLeft"}}}}}};
    if (conditions) {
        section["when"] =
            nlohmann::json::parse(R"({"not":{"any":[{"exe":"quake.exe"},{"path":"D:\\Games\\*"}]}})");
        section["application_layers"] = nlohmann::json::parse(
            R"([{"layer":"terminal","when":{"any":[{"exe":"WindowsTerminal.exe"},{"class":"Console*"}]}}])");
    } else {
        base["ControlLeft"] = "MetaLeft";
        section["layers"] = {{"base", base}};
    }
    return {{"devices", nlohmann::json::array({section})}};
}

KeyboardStroke stroke(const char* name, bool up) {
    const auto key = quarrow::rules::find_key(name);
    return KeyboardStroke{key->code, static_cast<std::uint16_t>((key->extended ? 2 : 0) | (up ? 1 : 0)), 0};
}

std::vector<KeyboardStroke> typing() {
    std::vector<KeyboardStroke> strokes;
    for (const char* word : {"THE", "QUICK", "BROWN", "FOX"}) {
        for (const char* c = word; *c != 0; ++c) {
            const char key[2] = {*c, 0};
            strokes.push_back(stroke(key, false));
            strokes.push_back(stroke(key, true));
        }
    }
    for (const char* key : {"ControlLeft", "C"}) {
        strokes.push_back(stroke(key, false));
    }
    strokes.push_back(stroke("C", true));
    strokes.push_back(stroke("ControlLeft", true));
    return strokes;
}

struct Feeder {
    quarrow::rules::Engine engine;
    quarrow::capture::ForegroundWatch watch;
    bool ask;
    std::int64_t clock_us = 0;
    std::uint64_t events = 0;

    // One turn: ns per stroke.
    double turn(const std::vector<KeyboardStroke>& strokes) {
        const auto start = Clock::now();
        for (int round = 0; round < rounds_per_turn; ++round) {
            for (const KeyboardStroke& key : strokes) {
                clock_us += 10'000;
                // Asked at the records that may press, as the capture thread asks.
                if (ask && (key.state & quarrow::rules::key_up_bit) == 0 && watch.check(false)) {
                    engine.set_focus(watch.last().focus);
                }
                events += engine.feed(1, key, clock_us).size();
            }
        }
        const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
        return spent.count() / static_cast<double>(strokes.size() * rounds_per_turn);
    }
};

std::shared_ptr<const quarrow::rules::Document> parsed(bool conditions) {
    auto rules = quarrow::rules::parse_rules(document(conditions));
    if (rules.failed()) {
        std::printf("rules refused: %s\n", rules.failure().text.c_str());
        std::exit(1);
    }
    return rules.value().document;
}

HWND window_of(const std::u16string& path, const std::u16string& class_name) {
    const DWORD process = sim::desktop::create_process({path});
    return sim::desktop::create_window({process, class_name, u""});
}

} // namespace

int main() {
    const quarrow::bench::PrivateMachine machine;
    const HWND terminal = window_of(u"C:\\Program Files\\WindowsTerminal\\WindowsTerminal.exe", u"CASCADIA");
    const HWND game = window_of(u"D:\\Games\\Quake\\quake.exe", u"QuakeWindow");
    sim::desktop::set_foreground(terminal);

    // 1. The cost with the focus unchanged.
    Feeder with{quarrow::rules::Engine(parsed(true)), {}, true};
    Feeder without{quarrow::rules::Engine(parsed(false)), {}, false};
    with.engine.attach({1, ""}, 0);
    without.engine.attach({1, ""}, 0);
    const std::vector<KeyboardStroke> strokes = typing();
    with.turn(strokes);
    without.turn(strokes);
    std::vector<double> with_ns;
    std::vector<double> without_ns;
    for (int i = 0; i < turns; ++i) {
        without_ns.push_back(without.turn(strokes));
        with_ns.push_back(with.turn(strokes));
    }
    const double conditioned = quarrow::bench::median_of(with_ns);
    const double plain = quarrow::bench::median_of(without_ns);
    std::printf("a stroke through rules with conditions, the focus unchanged: %.0f ns (the foreground window "
                "asked each time); the same rules without conditions, nothing asked: %.0f ns\n",
                conditioned, plain);
    std::printf("events: %llu with conditions, %llu without (the same output)\n",
                static_cast<unsigned long long>(with.events),
                static_cast<unsigned long long>(without.events));
    print_goal("application_stroke_vs_no_conditions", conditioned / plain, Bound::at_most, 1.2);

    // 2. The focus moves every millisecond while keys are pressed.
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> flips{0};
    std::thread flipper([&] {
        auto next = Clock::now();
        bool in_game = false;
        while (running.load()) {
            next += std::chrono::milliseconds(1);
            while (Clock::now() < next) {
                std::this_thread::yield();
            }
            in_game = !in_game;
            sim::desktop::set_foreground(in_game ? game : terminal);
            flips.fetch_add(1);
        }
    });
    Feeder live{quarrow::rules::Engine(parsed(true)), {}, true};
    live.engine.attach({1, ""}, 0);
    const KeyboardStroke control_down = stroke("ControlLeft", false);
    const KeyboardStroke control_up = stroke("ControlLeft", true);
    std::uint64_t decided = 0;
    std::uint64_t by_old_window = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(1000);
    while (Clock::now() < end) {
        const HWND before = sim::desktop::foreground();
        const std::uint64_t flips_before = flips.load();
        if (live.watch.check(false)) {
            live.engine.set_focus(live.watch.last().focus);
        }
        live.clock_us += 100;
        const auto events = live.engine.feed(1, control_down, live.clock_us);
        const bool meta = events.size() == 1 && events[0].keyboard.code == 0x5B;
        const bool stable = flips.load() == flips_before && sim::desktop::foreground() == before;
        if (stable) {
            ++decided;
            // In the terminal Ctrl is Meta; in the game the section is off and Ctrl passes.
            if (meta != (before == terminal)) {
                ++by_old_window;
            }
        }
        live.clock_us += 100;
        live.engine.feed(1, control_up, live.clock_us);
    }
    running = false;
    flipper.join();
    std::printf("focus moved %llu times in 1 s (every millisecond); %llu presses decided while their window "
                "stayed, %llu of them by the old window\n",
                static_cast<unsigned long long>(flips.load()), static_cast<unsigned long long>(decided),
                static_cast<unsigned long long>(by_old_window));
    print_goal("application_presses_decided_by_old_window", static_cast<double>(by_old_window),
               Bound::at_most, 0.0);
    return 0;
}
