// The rules engine's own cost per stroke on a keyboard with 100 rules on 3 layers: remaps, chords, tap-hold
// keys, a momentary layer held for part of the typing, blocked and passed keys. The baseline is the same
// stream through an engine for which the keyboard has no rules (every stroke one pass event: the least
// the capture thread pays to ask). The two sides run in alternating turns of one run; each side's figure
// is the median of its turns. Allocations are counted over the engine's turns once it has warmed up.

#include "allocation_counter.hpp"
#include "bench_support.hpp"

#include "rules/document.hpp"
#include "rules/engine.hpp"
#include "rules/key_names.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using quarrow::bench::Bound;
using quarrow::bench::print_goal;
using quarrow::codec::KeyboardStroke;

constexpr int turns = 41;
constexpr int rounds_per_turn = 8;

// Letters and digits remapped (a Dvorak-like base layer), chords, and the rest of the 100 rules.
nlohmann::json document() {
    const std::string qwerty = "QWERTYUIOPASDFGHJKLZXCVBNM";
    const std::string dvorak = "PYFGCRLAOEUIDHTNSQJKXBMWVZ";
    nlohmann::json base = nlohmann::json::object();
    for (std::size_t i = 0; i < qwerty.size(); ++i) {
        base[std::string(1, qwerty[i])] = std::string(1, dvorak[i]);
    }
    for (int f = 1; f <= 12; ++f) {
        base["F" + std::to_string(f)] = "Ctrl+Shift+" + std::to_string(f % 10);
    }
    const char* more[] = {"Minus",   "Equal",   "BracketLeft", "BracketRight", "Semicolon", "Quote",
                          "Comma",   "Period",  "Slash",       "Backslash",    "Backquote", "Numpad0",
                          "Numpad1", "Numpad2", "Numpad3",     "Numpad4",      "Numpad5",   "Numpad6"};
    for (const char* key : more) {
        base[key] = "Alt+" + std::string(key);
    }
    base["CapsLock"] = {{"tap", "Escape"}, {"hold", "ControlLeft"}, {"decision", "permissive_hold"}};
    base["Tab"] = {{"tap", "Tab"}, {"hold", {{"layer", "sym"}}}, {"decision", "hold_on_press"}};
    base["Space"] = {{"layer", "nav"}};
    base["PrintScreen"] = "block";
    // 60 rules so far on the base layer.
    nlohmann::json nav = nlohmann::json::object();
    const char* nav_keys[] = {"H", "J", "K", "L", "U", "I", "O", "P", "N", "M", "Y", "B", "Q",
                              "W", "E", "R", "T", "A", "S", "D", "F", "G", "Z", "X", "C"};
    const char* targets[] = {"ArrowLeft", "ArrowDown", "ArrowUp", "ArrowRight",     "Home",
                             "PageDown",  "PageUp",    "End",     "Ctrl+ArrowLeft", "Ctrl+ArrowRight",
                             "Insert",    "Delete",    "Escape"};
    for (std::size_t i = 0; i < std::size(nav_keys); ++i) {
        nav[nav_keys[i]] = targets[i % std::size(targets)];
    }
    nlohmann::json sym = nlohmann::json::object();
    const char* sym_keys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "A", "S", "D", "F", "G"};
    for (const char* key : sym_keys) {
        sym[key] = "Shift+" + std::string(key);
    }
    return {
        {"devices",
         {{{"match", {{"kind", "keyboard"}}}, {"layers", {{"base", base}, {"nav", nav}, {"sym", sym}}}}}}};
}

KeyboardStroke stroke(const char* name, bool up) {
    const auto key = quarrow::rules::find_key(name);
    return KeyboardStroke{key->code, static_cast<std::uint16_t>((key->extended ? 2 : 0) | (up ? 1 : 0)), 0};
}

// A round of typing, 10 ms between strokes: words, a stretch with the navigation layer held, a tapped
// and a held tap-hold key, keys without rules.
std::vector<KeyboardStroke> round_of_typing() {
    std::vector<KeyboardStroke> strokes;
    const auto tap = [&](const char* key) {
        strokes.push_back(stroke(key, false));
        strokes.push_back(stroke(key, true));
    };
    for (const char* word : {"THE", "QUICK", "BROWN", "FOX", "JUMPS"}) {
        for (const char* c = word; *c != 0; ++c) {
            const char key[2] = {*c, 0};
            tap(key);
        }
        tap("Enter");
    }
    strokes.push_back(stroke("Space", false));
    for (const char* key : {"J", "J", "K", "L", "H", "U", "O"}) {
        tap(key);
    }
    strokes.push_back(stroke("Space", true));
    tap("CapsLock");
    strokes.push_back(stroke("CapsLock", false));
    tap("S");
    strokes.push_back(stroke("CapsLock", true));
    for (const char* key : {"F5", "Minus", "Numpad3", "ArrowUp", "Backspace", "PrintScreen", "1", "2"}) {
        tap(key);
    }
    return strokes;
}

struct Side {
    std::vector<double> ns_per_stroke;
    std::uint64_t events = 0;
};

// One turn: `rounds` rounds of the typing through the engine, times going on from `clock_us`.
double turn(quarrow::rules::Engine& engine, const std::vector<KeyboardStroke>& strokes,
            std::int64_t& clock_us, std::uint64_t& events) {
    const auto start = Clock::now();
    for (int round = 0; round < rounds_per_turn; ++round) {
        for (const KeyboardStroke& key : strokes) {
            clock_us += 10'000;
            if (const auto deadline = engine.next_deadline(); deadline && *deadline <= clock_us) {
                events += engine.advance(*deadline).size();
            }
            events += engine.feed(1, key, clock_us).size();
        }
    }
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / static_cast<double>(strokes.size() * rounds_per_turn);
}

} // namespace

int main() {
    const quarrow::bench::PrivateMachine machine;
    auto parsed = quarrow::rules::parse_rules(document());
    if (parsed.failed()) {
        std::printf("rules refused: %s\n", parsed.failure().text.c_str());
        return 1;
    }
    const auto rules = parsed.value().document;
    const nlohmann::json normalized = quarrow::rules::rules_to_json(*rules);
    std::size_t rule_count = 0;
    for (const auto& layer : normalized["devices"][0]["layers"]) {
        rule_count += layer.size();
    }
    // The baseline's document has a section for another device only.
    auto other =
        quarrow::rules::parse_rules(nlohmann::json::parse(R"({"devices":[{"match":{"device":5}}]})"));
    quarrow::rules::Engine engine(rules);
    quarrow::rules::Engine baseline(other.value().document);
    engine.attach({1, ""}, 0);
    baseline.attach({1, ""}, 0);
    const std::vector<KeyboardStroke> strokes = round_of_typing();
    std::int64_t engine_clock = 0;
    std::int64_t baseline_clock = 0;
    Side with_rules;
    Side without;
    // Warm-up: the engine's buffers grow to their steady size.
    turn(engine, strokes, engine_clock, with_rules.events);
    turn(baseline, strokes, baseline_clock, without.events);
    with_rules.events = 0;
    std::uint64_t engine_allocations = 0;
    for (int i = 0; i < turns; ++i) {
        without.ns_per_stroke.push_back(turn(baseline, strokes, baseline_clock, without.events));
        const std::uint64_t before = quarrow::bench::allocations();
        const double ns = turn(engine, strokes, engine_clock, with_rules.events);
        engine_allocations += quarrow::bench::allocations() - before;
        with_rules.ns_per_stroke.push_back(ns);
    }
    const double rules_ns = quarrow::bench::median_of(with_rules.ns_per_stroke);
    const double floor_ns = quarrow::bench::median_of(without.ns_per_stroke);
    const double strokes_measured = static_cast<double>(strokes.size()) * rounds_per_turn * turns;
    std::printf("rules engine, %zu rules on 3 layers: %.0f ns per stroke, %.2f events per stroke\n",
                rule_count, rules_ns, static_cast<double>(with_rules.events) / strokes_measured);
    std::printf("same strokes for a keyboard without rules: %.0f ns per stroke (%.1f times less)\n", floor_ns,
                rules_ns / floor_ns);
    print_goal("rules_engine_ns_per_stroke", rules_ns, Bound::at_most, 200.0);
    print_goal("rules_engine_allocations_per_stroke",
               static_cast<double>(engine_allocations) / strokes_measured, Bound::at_most, 0.0);
    return 0;
}
