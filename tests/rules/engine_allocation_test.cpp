// A session's steady state allocates nothing: once the engine's buffers have grown, a stream of strokes
// through remaps, chords, layers, tap-hold keys, combos and sequences makes no allocation. Every
// allocation of this program is counted (operator new is replaced below).

#include "rules/document.hpp"
#include "rules/engine.hpp"
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<std::uint64_t> allocations{0};

using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;
using quarrow::rules::test::key_stroke;

TEST(RulesEngineAllocations, NoneInTheSteadyState) {
    auto parsed = quarrow::rules::parse_rules(nlohmann::json::parse(R"({"devices":[
        {"match":{"kind":"keyboard"},"layers":{
           "base":{"A":"B","F1":"Ctrl+C","CapsLock":{"tap":"Escape","hold":"ControlLeft","decision":"permissive_hold"},
                   "Space":{"layer":"nav"},"F2":{"sequence":["H",{"delay":20},{"text":"i!"}]},
                   "F3":{"one_shot":"ShiftLeft"},"F4":"host","F5":"block"},
           "nav":{"J":"ArrowLeft"}},
         "combos":[{"keys":["K","L"],"action":"Tab"}]},
        {"match":{"kind":"mouse"},"layers":{"base":{"MouseBack":"BrowserBack","WheelUp":"ArrowUp"}}}]})"));
    ASSERT_FALSE(parsed.failed()) << parsed.failure().text;
    quarrow::rules::Engine engine(parsed.value().document);
    engine.attach({1, ""}, 0);
    engine.attach({11, ""}, 0);
    std::vector<KeyboardStroke> keys;
    for (const char* name : {"A", "F1", "CapsLock", "Space", "F2", "F3", "F4", "F5", "K", "Z"}) {
        keys.push_back(key_stroke(name, false));
        keys.push_back(key_stroke(name, true));
    }
    // Nested: the tap-hold key held over a tap, the layer held over J, the combo.
    for (const char* name : {"CapsLock", "X", "Space", "J", "K", "L"}) {
        keys.push_back(key_stroke(name, false));
    }
    for (const char* name : {"X", "J", "Space", "CapsLock", "K", "L"}) {
        keys.push_back(key_stroke(name, true));
    }
    const std::vector<MouseStroke> mouse = {
        {0x40, 0, 0, 0, 0, 0}, {0x80, 0, 0, 2, 2, 0}, {0x400, 0, 120, 0, 0, 0}, {0, 0, 0, 5, 5, 0}};
    std::int64_t now = 0;
    std::size_t events = 0;
    const auto round = [&] {
        for (const KeyboardStroke& key : keys) {
            now += 7000;
            while (const auto deadline = engine.next_deadline()) {
                if (*deadline > now) {
                    break;
                }
                events += engine.advance(*deadline).size();
            }
            events += engine.feed(1, key, now).size();
        }
        for (const MouseStroke& stroke : mouse) {
            now += 1000;
            events += engine.feed(11, stroke, now).size();
        }
        now += 500000;
        events += engine.advance(now).size();
    };
    round();
    round();
    const std::uint64_t before = allocations.load();
    for (int i = 0; i < 50; ++i) {
        round();
    }
    EXPECT_EQ(allocations.load() - before, 0U);
    EXPECT_GT(events, 0U);
    EXPECT_FALSE(engine.next_deadline().has_value());
}

} // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
// Replaced together with operator new, so that every allocation is counted and released alike; GCC
// cannot see that the two belong together and would warn of a mismatch where they meet inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop
