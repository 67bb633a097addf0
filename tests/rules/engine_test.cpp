// The engine's behaviours as timelines: input with times in, events with times out (timeline.hpp).

#include "timeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarrow::rules::DeviceDescription;
using quarrow::rules::test::Input;
using quarrow::rules::test::run;
using quarrow::rules::test::Timeline;

// A document with one section for every keyboard, its base layer's rules and further members.
std::string keyboard_rules(const std::string& base, const std::string& more = "") {
    return R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{)" + base + "}" + more + "}}]}";
}

// Layers beyond the base for keyboard_rules.
std::string with_layers(const std::string& layers) {
    return "," + layers;
}

std::string tap_hold(const std::string& decision, const std::string& extra = "") {
    return keyboard_rules(R"("CapsLock":{"tap":"Escape","hold":"ControlLeft","timeout":200,"decision":")" +
                          decision + "\"" + extra + "}");
}

struct Case {
    const char* name;
    Timeline timeline;
    std::vector<std::string> expected;
};

void check(const std::vector<Case>& cases) {
    for (const Case& test : cases) {
        EXPECT_EQ(run(test.timeline), test.expected) << test.name;
    }
}

TEST(RulesEngine, KeysBlockPassAndHost) {
    check({
        {"a key to a key",
         {keyboard_rules(R"("CapsLock":"Escape")"), {}, {{0, "1 CapsLock down"}, {50, "1 CapsLock up"}}},
         {"0 inject 1 Escape down", "50 inject 1 Escape up"}},
        {"a key to a chord: modifiers first, released last",
         {keyboard_rules(R"("CapsLock":"Ctrl+C")"), {}, {{0, "1 CapsLock down"}, {50, "1 CapsLock up"}}},
         {"0 inject 1 ControlLeft down", "0 inject 1 C down", "50 inject 1 C up",
          "50 inject 1 ControlLeft up"}},
        {"the object form with modifiers and an extended key",
         {keyboard_rules(R"("F1":{"key":"ArrowUp","modifiers":["Shift"]})"),
          {},
          {{0, "1 F1 down"}, {10, "1 F1 up"}}},
         {"0 inject 1 ShiftLeft down", "0 inject 1 ArrowUp down", "10 inject 1 ArrowUp up",
          "10 inject 1 ShiftLeft up"}},
        {"a key without a rule passes unchanged",
         {keyboard_rules(R"("CapsLock":"Escape")"), {}, {{0, "1 A down"}, {5, "1 A up"}}},
         {"0 pass 1 A down", "5 pass 1 A up"}},
        {"block emits nothing",
         {keyboard_rules(R"("CapsLock":"block")"), {}, {{0, "1 CapsLock down"}, {9, "1 CapsLock up"}}},
         {}},
        {"host hands the strokes on",
         {keyboard_rules(R"("F1":"host")"), {}, {{0, "1 F1 down"}, {9, "1 F1 up"}}},
         {"0 host 1 F1 down", "9 host 1 F1 up"}},
        {"a scan code names a key without a name",
         {keyboard_rules(R"("SC03A":"sc148","SC0E1":"SC001")"),
          {},
          {{0, "1 CapsLock down"}, {1, "1 CapsLock up"}, {2, "1 SC0E1 down"}}},
         {"0 inject 1 ArrowUp down", "1 inject 1 ArrowUp up", "2 inject 1 Escape down"}},
        {"two keys held on one output: down with the first, up with the last",
         {keyboard_rules(R"("A":"X","B":"X")"),
          {},
          {{0, "1 A down"}, {10, "1 B down"}, {20, "1 A up"}, {30, "1 B up"}}},
         {"0 inject 1 X down", "30 inject 1 X up"}},
        {"a release whose press came before the rules passes",
         {keyboard_rules(R"("A":"X")"), {}, {{0, "1 A up"}}},
         {"0 pass 1 A up"}},
    });
}

TEST(RulesEngine, Repeat) {
    check({
        {"a remapped key repeats its target",
         {keyboard_rules(R"("CapsLock":"Ctrl+Escape")"),
          {},
          {{0, "1 CapsLock down"},
           {500, "1 CapsLock down"},
           {530, "1 CapsLock down"},
           {600, "1 CapsLock up"}}},
         {"0 inject 1 ControlLeft down", "0 inject 1 Escape down", "500 inject 1 Escape down",
          "530 inject 1 Escape down", "600 inject 1 Escape up", "600 inject 1 ControlLeft up"}},
        {"a passed key repeats as it is",
         {keyboard_rules(R"("CapsLock":"Escape")"),
          {},
          {{0, "1 A down"}, {500, "1 A down"}, {510, "1 A up"}}},
         {"0 pass 1 A down", "500 pass 1 A down", "510 pass 1 A up"}},
        {"a sequence does not replay on repeat",
         {keyboard_rules(R"("F1":{"sequence":["H","I"]})"),
          {},
          {{0, "1 F1 down"}, {500, "1 F1 down"}, {530, "1 F1 down"}, {600, "1 F1 up"}}},
         {"0 inject 1 H down", "0 inject 1 H up", "0 inject 1 I down", "0 inject 1 I up"}},
        {"a tap-hold that became a hold repeats nothing",
         {tap_hold("timeout"),
          {},
          {{0, "1 CapsLock down"},
           {500, "1 CapsLock down"},
           {530, "1 CapsLock down"},
           {600, "1 CapsLock up"}}},
         {"200 inject 1 ControlLeft down", "600 inject 1 ControlLeft up"}},
        {"a key to a wheel notch notches again",
         {R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{"F2":"WheelDown"}}}]})",
          {{1, ""}, {11, ""}},
          {{0, "1 F2 down"}, {500, "1 F2 down"}, {600, "1 F2 up"}}},
         {"0 inject 11 WheelDown", "500 inject 11 WheelDown"}},
    });
}

TEST(RulesEngine, Sequences) {
    check({
        {"taps at once, the rest after the delay, text with its shifts",
         {keyboard_rules(R"("F1":{"sequence":["H","Ctrl+I",{"delay":30},{"text":"a!"}]})"),
          {},
          {{0, "1 F1 down"}, {5, "1 F1 up"}}},
         {"0 inject 1 H down", "0 inject 1 H up", "0 inject 1 ControlLeft down", "0 inject 1 I down",
          "0 inject 1 I up", "0 inject 1 ControlLeft up", "30 inject 1 A down", "30 inject 1 A up",
          "30 inject 1 ShiftLeft down", "30 inject 1 1 down", "30 inject 1 1 up",
          "30 inject 1 ShiftLeft up"}},
        {"input during the delay goes on at once",
         {keyboard_rules(R"("F1":{"sequence":["H",{"delay":100},"I"]})"),
          {},
          {{0, "1 F1 down"}, {10, "1 F1 up"}, {20, "1 B down"}, {30, "1 B up"}}},
         {"0 inject 1 H down", "0 inject 1 H up", "20 pass 1 B down", "30 pass 1 B up", "100 inject 1 I down",
          "100 inject 1 I up"}},
        {"a tapped modifier that a held key holds stays down",
         {keyboard_rules(R"("CapsLock":"ShiftLeft","F1":{"sequence":["Shift+A"]})"),
          {},
          {{0, "1 CapsLock down"}, {10, "1 F1 down"}, {20, "1 CapsLock up"}}},
         {"0 inject 1 ShiftLeft down", "10 inject 1 A down", "10 inject 1 A up", "20 inject 1 ShiftLeft up"}},
        {"release_all drops the steps still to come",
         {keyboard_rules(R"("F1":{"sequence":["H",{"delay":100},"I"]})"),
          {},
          {{0, "1 F1 down"}, {50, "release_all"}}},
         {"0 inject 1 H down", "0 inject 1 H up"}},
    });
}

TEST(RulesEngine, Layers) {
    const std::string nav = with_layers(R"("nav":{"J":"ArrowLeft","A":"pass"})");
    check({
        {"momentary: active while held",
         {keyboard_rules(R"("Space":{"layer":"nav"})", nav),
          {},
          {{0, "1 Space down"}, {10, "1 J down"}, {20, "1 J up"}, {30, "1 Space up"}, {40, "1 J down"}}},
         {"10 inject 1 ArrowLeft down", "20 inject 1 ArrowLeft up", "40 pass 1 J down"}},
        {"a release after the layer changed releases what its press emitted",
         {keyboard_rules(R"("Space":{"layer":"nav"})", nav),
          {},
          {{0, "1 Space down"}, {10, "1 J down"}, {20, "1 Space up"}, {30, "1 J up"}}},
         {"10 inject 1 ArrowLeft down", "30 inject 1 ArrowLeft up"}},
        {"toggle: on at one press, off at the next",
         {keyboard_rules(R"("F1":{"toggle":"nav"})", nav),
          {},
          {{0, "1 F1 down"},
           {5, "1 F1 up"},
           {10, "1 J down"},
           {15, "1 J up"},
           {20, "1 F1 down"},
           {25, "1 F1 up"},
           {30, "1 J down"}}},
         {"10 inject 1 ArrowLeft down", "15 inject 1 ArrowLeft up", "30 pass 1 J down"}},
        {"a key the layer lacks falls through; pass stops the fall",
         {keyboard_rules(R"("F1":{"toggle":"nav"},"A":"B","K":"L")", nav),
          {},
          {{0, "1 F1 down"},
           {5, "1 F1 up"},
           {10, "1 K down"},
           {15, "1 K up"},
           {20, "1 A down"},
           {25, "1 A up"}}},
         {"10 inject 1 L down", "15 inject 1 L up", "20 pass 1 A down", "25 pass 1 A up"}},
        {"switch: to a layer, and back to the base",
         {keyboard_rules(R"("F1":{"switch":"nav"},"F2":{"switch":"base"})", nav),
          {},
          {{0, "1 F1 down"},
           {5, "1 F1 up"},
           {10, "1 J down"},
           {15, "1 J up"},
           {20, "1 F2 down"},
           {25, "1 F2 up"},
           {30, "1 J down"}}},
         {"10 inject 1 ArrowLeft down", "15 inject 1 ArrowLeft up", "30 pass 1 J down"}},
        {"the layer activated last wins",
         {keyboard_rules(R"("F1":{"layer":"a"},"F2":{"layer":"b"})",
                         with_layers(R"("a":{"J":"1"},"b":{"J":"2"})")),
          {},
          {{0, "1 F2 down"},
           {5, "1 F1 down"},
           {10, "1 J down"},
           {15, "1 J up"},
           {20, "1 F1 up"},
           {30, "1 J down"}}},
         {"10 inject 1 1 down", "15 inject 1 1 up", "30 inject 1 2 down"}},
    });
}

TEST(RulesEngine, OneShots) {
    const std::string nav = with_layers(R"("nav":{"J":"ArrowLeft"})");
    check({
        {"a tapped one-shot modifier holds the next key only",
         {keyboard_rules(R"("F1":{"one_shot":"ShiftLeft"})"),
          {},
          {{0, "1 F1 down"},
           {10, "1 F1 up"},
           {20, "1 A down"},
           {30, "1 A up"},
           {40, "1 B down"},
           {50, "1 B up"}}},
         {"20 inject 1 ShiftLeft down", "20 pass 1 A down", "30 pass 1 A up", "30 inject 1 ShiftLeft up",
          "40 pass 1 B down", "50 pass 1 B up"}},
        {"a one-shot modifier held while another key is pressed is a plain modifier",
         {keyboard_rules(R"("F1":{"one_shot":"ShiftLeft"})"),
          {},
          {{0, "1 F1 down"}, {10, "1 A down"}, {20, "1 A up"}, {30, "1 F1 up"}, {40, "1 B down"}}},
         {"10 inject 1 ShiftLeft down", "10 pass 1 A down", "20 pass 1 A up", "30 inject 1 ShiftLeft up",
          "40 pass 1 B down"}},
        {"a layer key leaves the one-shot modifier armed",
         {keyboard_rules(R"("F1":{"one_shot":"ShiftLeft"},"Space":{"layer":"nav"})", nav),
          {},
          {{0, "1 F1 down"},
           {5, "1 F1 up"},
           {10, "1 Space down"},
           {20, "1 J down"},
           {30, "1 J up"},
           {40, "1 Space up"}}},
         {"20 inject 1 ShiftLeft down", "20 inject 1 ArrowLeft down", "30 inject 1 ArrowLeft up",
          "30 inject 1 ShiftLeft up"}},
        {"a tapped one-shot layer serves the next key only",
         {keyboard_rules(R"("F1":{"one_shot_layer":"nav"})", nav),
          {},
          {{0, "1 F1 down"}, {5, "1 F1 up"}, {10, "1 J down"}, {15, "1 J up"}, {20, "1 J down"}}},
         {"10 inject 1 ArrowLeft down", "15 inject 1 ArrowLeft up", "20 pass 1 J down"}},
        {"a one-shot layer held is a momentary layer",
         {keyboard_rules(R"("F1":{"one_shot_layer":"nav"})", nav),
          {},
          {{0, "1 F1 down"},
           {10, "1 J down"},
           {15, "1 J up"},
           {20, "1 J down"},
           {25, "1 J up"},
           {30, "1 F1 up"},
           {40, "1 J down"}}},
         {"10 inject 1 ArrowLeft down", "15 inject 1 ArrowLeft up", "20 inject 1 ArrowLeft down",
          "25 inject 1 ArrowLeft up", "40 pass 1 J down"}},
    });
}

// The three decisions at the edges of the 200 ms timeout. A timer due at the same time as an input comes
// first.
TEST(RulesEngine, TapHoldDecisions) {
    check({
        {"released before the timeout: a tap",
         {tap_hold("timeout"), {}, {{0, "1 CapsLock down"}, {199, "1 CapsLock up"}}},
         {"199 inject 1 Escape down", "199 inject 1 Escape up"}},
        {"released at the timeout: a hold",
         {tap_hold("timeout"), {}, {{0, "1 CapsLock down"}, {200, "1 CapsLock up"}}},
         {"200 inject 1 ControlLeft down", "200 inject 1 ControlLeft up"}},
        {"held with no further input: the hold comes on its timer",
         {tap_hold("timeout"), {}, {{0, "1 CapsLock down"}, {900, "1 CapsLock up"}}},
         {"200 inject 1 ControlLeft down", "900 inject 1 ControlLeft up"}},
        {"timeout: a key pressed and released inside is held back, then follows the tap",
         {tap_hold("timeout"),
          {},
          {{0, "1 CapsLock down"}, {50, "1 A down"}, {80, "1 A up"}, {100, "1 CapsLock up"}}},
         {"100 inject 1 Escape down", "100 inject 1 Escape up", "100 pass 1 A down", "100 pass 1 A up"}},
        {"timeout: a key pressed inside follows the hold at the timeout",
         {tap_hold("timeout"),
          {},
          {{0, "1 CapsLock down"}, {50, "1 A down"}, {250, "1 A up"}, {300, "1 CapsLock up"}}},
         {"200 inject 1 ControlLeft down", "200 pass 1 A down", "250 pass 1 A up",
          "300 inject 1 ControlLeft up"}},
        {"permissive_hold: another key pressed and released inside makes a hold at its release",
         {tap_hold("permissive_hold"),
          {},
          {{0, "1 CapsLock down"}, {50, "1 A down"}, {199, "1 A up"}, {210, "1 CapsLock up"}}},
         {"199 inject 1 ControlLeft down", "199 pass 1 A down", "199 pass 1 A up",
          "210 inject 1 ControlLeft up"}},
        {"permissive_hold: released at the timeout, the timer decides first",
         {tap_hold("permissive_hold"), {}, {{0, "1 CapsLock down"}, {50, "1 A down"}, {200, "1 A up"}}},
         {"200 inject 1 ControlLeft down", "200 pass 1 A down", "200 pass 1 A up"}},
        {"permissive_hold: a rolled key (released after the tap-hold key) is a tap",
         {tap_hold("permissive_hold"),
          {},
          {{0, "1 CapsLock down"}, {50, "1 A down"}, {100, "1 CapsLock up"}, {120, "1 A up"}}},
         {"100 inject 1 Escape down", "100 inject 1 Escape up", "100 pass 1 A down", "120 pass 1 A up"}},
        {"permissive_hold: a release of a key pressed before does not count",
         {tap_hold("permissive_hold"),
          {},
          {{0, "1 A down"}, {10, "1 CapsLock down"}, {50, "1 A up"}, {100, "1 CapsLock up"}}},
         {"0 pass 1 A down", "100 inject 1 Escape down", "100 inject 1 Escape up", "100 pass 1 A up"}},
        {"hold_on_press: another key pressed just inside makes a hold at once",
         {tap_hold("hold_on_press"),
          {},
          {{0, "1 CapsLock down"}, {199, "1 A down"}, {205, "1 A up"}, {210, "1 CapsLock up"}}},
         {"199 inject 1 ControlLeft down", "199 pass 1 A down", "205 pass 1 A up",
          "210 inject 1 ControlLeft up"}},
        {"hold_on_press: alone and released just inside is a tap",
         {tap_hold("hold_on_press"), {}, {{0, "1 CapsLock down"}, {199, "1 CapsLock up"}}},
         {"199 inject 1 Escape down", "199 inject 1 Escape up"}},
        {"a repeat of the tap-hold key before a tap is dropped with it",
         {keyboard_rules(R"("CapsLock":{"tap":"Escape","hold":"ControlLeft","timeout":1000})"),
          {},
          {{0, "1 CapsLock down"}, {500, "1 CapsLock down"}, {600, "1 CapsLock up"}}},
         {"600 inject 1 Escape down", "600 inject 1 Escape up"}},
        {"prior_idle: pressed right after another key, it is the tap at once and as long as held",
         {tap_hold("timeout", R"(,"prior_idle":100)"),
          {},
          {{0, "1 A down"}, {20, "1 A up"}, {99, "1 CapsLock down"}, {400, "1 CapsLock up"}}},
         {"0 pass 1 A down", "20 pass 1 A up", "99 inject 1 Escape down", "400 inject 1 Escape up"}},
        {"prior_idle: pressed after the idle time, it decides as usual",
         {tap_hold("timeout", R"(,"prior_idle":100)"),
          {},
          {{0, "1 A down"}, {20, "1 A up"}, {100, "1 CapsLock down"}, {400, "1 CapsLock up"}}},
         {"0 pass 1 A down", "20 pass 1 A up", "300 inject 1 ControlLeft down",
          "400 inject 1 ControlLeft up"}},
        {"a tap-hold key waiting behind another decides by its own times: released at its timeout, a hold",
         {keyboard_rules(R"("CapsLock":{"tap":"Escape","hold":"ControlLeft"},)"
                         R"("Tab":{"tap":"Tab","hold":"AltLeft","timeout":50})"),
          {},
          {{0, "1 CapsLock down"}, {100, "1 Tab down"}, {150, "1 Tab up"}, {300, "1 CapsLock up"}}},
         {"200 inject 1 ControlLeft down", "200 inject 1 AltLeft down", "200 inject 1 AltLeft up",
          "300 inject 1 ControlLeft up"}},
        {"a hold that is a layer",
         {keyboard_rules(R"("Space":{"tap":"Space","hold":{"layer":"nav"},"decision":"hold_on_press"})",
                         with_layers(R"("nav":{"J":"ArrowLeft"})")),
          {},
          {{0, "1 Space down"},
           {50, "1 J down"},
           {60, "1 J up"},
           {70, "1 Space up"},
           {100, "1 Space down"},
           {120, "1 Space up"}}},
         {"50 inject 1 ArrowLeft down", "60 inject 1 ArrowLeft up", "120 inject 1 Space down",
          "120 inject 1 Space up"}},
        {"two tap-hold keys: the second waits behind the first, then decides on its own",
         {keyboard_rules(R"("CapsLock":{"tap":"Escape","hold":"ControlLeft","decision":"hold_on_press"},)"
                         R"("Tab":{"tap":"Tab","hold":"AltLeft","decision":"hold_on_press"})"),
          {},
          {{0, "1 CapsLock down"},
           {10, "1 Tab down"},
           {20, "1 A down"},
           {30, "1 A up"},
           {40, "1 Tab up"},
           {50, "1 CapsLock up"}}},
         {"10 inject 1 ControlLeft down", "20 inject 1 AltLeft down", "20 pass 1 A down", "30 pass 1 A up",
          "40 inject 1 AltLeft up", "50 inject 1 ControlLeft up"}},
    });
}

TEST(RulesEngine, Combos) {
    const auto rules = [](const std::string& base, const std::string& combos) {
        return R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{)" + base + R"(}},"combos":[)" +
               combos + "]}]}";
    };
    const std::string jk = rules("", R"({"keys":["J","K"],"action":"Escape","window":50})");
    const std::string nested = rules(R"("L":"M")", R"({"keys":["J","K"],"action":"Escape"},)"
                                                   R"({"keys":["J","K","L"],"action":"Tab"})");
    check({
        {"keys pressed just inside the window fire the combo, released with the first key up",
         {jk, {}, {{0, "1 J down"}, {49, "1 K down"}, {60, "1 J up"}, {70, "1 K up"}}},
         {"49 inject 1 Escape down", "60 inject 1 Escape up"}},
        {"keys pressed at the window's end are keys of their own",
         {jk, {}, {{0, "1 J down"}, {50, "1 K down"}, {120, "1 K up"}, {130, "1 J up"}}},
         {"50 pass 1 J down", "100 pass 1 K down", "120 pass 1 K up", "130 pass 1 J up"}},
        {"a combo key released alone comes out as it was",
         {jk, {}, {{0, "1 J down"}, {20, "1 J up"}}},
         {"20 pass 1 J down", "20 pass 1 J up"}},
        {"another key ends the wait",
         {jk, {}, {{0, "1 J down"}, {10, "1 A down"}}},
         {"10 pass 1 J down", "10 pass 1 A down"}},
        {"a combo inside a larger one waits for the larger",
         {nested, {}, {{0, "1 J down"}, {10, "1 K down"}, {20, "1 L down"}}},
         {"20 inject 1 Tab down"}},
        {"the smaller combo fires when the larger one's window ends",
         {nested, {}, {{0, "1 J down"}, {10, "1 K down"}}},
         {"50 inject 1 Escape down"}},
        {"a repeat of the combo's last key repeats its action",
         {jk, {}, {{0, "1 J down"}, {10, "1 K down"}, {500, "1 K down"}, {530, "1 J down"}, {600, "1 K up"}}},
         {"10 inject 1 Escape down", "500 inject 1 Escape down", "600 inject 1 Escape up"}},
        {"combo keys keep their own rules when no combo forms",
         {rules(R"("J":"ArrowLeft")", R"({"keys":["J","K"],"action":"Escape"})"),
          {},
          {{0, "1 J down"}, {10, "1 J up"}}},
         {"10 inject 1 ArrowLeft down", "10 inject 1 ArrowLeft up"}},
    });
}

TEST(RulesEngine, Mouse) {
    const std::vector<DeviceDescription> both = {{1, ""}, {11, ""}};
    const auto mouse_rules = [](const std::string& base) {
        return R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{)" + base + "}}}]}";
    };
    check({
        {"a side button to a browser key on the lowest keyboard",
         {mouse_rules(R"("MouseBack":"BrowserBack","MouseForward":"BrowserForward")"),
          both,
          {{0, "11 MouseBack down"},
           {10, "11 MouseBack up"},
           {20, "11 MouseForward down"},
           {30, "11 MouseForward up"}}},
         {"0 inject 1 BrowserBack down", "10 inject 1 BrowserBack up", "20 inject 1 BrowserForward down",
          "30 inject 1 BrowserForward up"}},
        {"a button to a button",
         {mouse_rules(R"("MouseRight":"MouseMiddle")"),
          both,
          {{0, "11 MouseRight down"}, {10, "11 MouseRight up"}}},
         {"0 inject 11 MouseMiddle down", "10 inject 11 MouseMiddle up"}},
        {"a wheel notch to a key tap",
         {mouse_rules(R"("WheelUp":"ArrowUp","WheelDown":"ArrowDown")"),
          both,
          {{0, "11 WheelUp"}, {5, "11 WheelDown"}}},
         {"0 inject 1 ArrowUp down", "0 inject 1 ArrowUp up", "5 inject 1 ArrowDown down",
          "5 inject 1 ArrowDown up"}},
        {"movement and buttons without rules pass unchanged",
         {mouse_rules(R"("MouseBack":"BrowserBack")"),
          both,
          {{0, "11 move 5 -3"}, {1, "11 MouseLeft down"}, {2, "11 WheelUp"}}},
         {"0 pass 11 move 5 -3", "1 pass 11 MouseLeft down", "2 pass 11 WheelUp"}},
        {"a key to a button on the lowest mouse",
         {keyboard_rules(R"("F1":"MouseLeft")"), both, {{0, "1 F1 down"}, {10, "1 F1 up"}}},
         {"0 inject 11 MouseLeft down", "10 inject 11 MouseLeft up"}},
        {"a modifier with a click",
         {keyboard_rules(R"("F1":"Ctrl+MouseLeft")"), both, {{0, "1 F1 down"}, {10, "1 F1 up"}}},
         {"0 inject 1 ControlLeft down", "0 inject 11 MouseLeft down", "10 inject 11 MouseLeft up",
          "10 inject 1 ControlLeft up"}},
        {"movement is never held back by a decision",
         {mouse_rules(R"("MouseBack":{"tap":"BrowserBack","hold":"MouseMiddle"})"),
          both,
          {{0, "11 MouseBack down"},
           {10, "11 move 1 1"},
           {20, "11 MouseLeft down"},
           {30, "11 MouseBack up"}}},
         {"10 pass 11 move 1 1", "30 inject 1 BrowserBack down", "30 inject 1 BrowserBack up",
          "30 pass 11 MouseLeft down"}},
        {"with no keyboard attached a key output has nowhere to go",
         {mouse_rules(R"("MouseBack":"BrowserBack")"),
          {{11, ""}},
          {{0, "11 MouseBack down"}, {10, "11 MouseBack up"}}},
         {}},
    });
}

TEST(RulesEngine, DevicesAndReplacement) {
    const std::string id = "HID\\VID_046D&PID_C31C&REV_4900";
    const std::string second_only =
        R"({"devices":[{"match":{"device":2},"layers":{"base":{"CapsLock":"Escape"}}},)"
        R"({"match":{"vid":"046D","pid":"C31C"},"layers":{"base":{"CapsLock":"Tab"}}}]})";
    check({
        {"two identical keyboards, told apart by number",
         {second_only,
          {{1, id}, {2, id}, {3, "HID\\VID_1234&PID_0001"}},
          {{0, "1 CapsLock down"}, {1, "2 CapsLock down"}, {2, "3 CapsLock down"}}},
         {"0 inject 1 Tab down", "1 inject 2 Escape down", "2 pass 3 CapsLock down"}},
        {"replacing the rules in the middle of a press releases it; the rest of the press is silent",
         {keyboard_rules(R"("CapsLock":"Escape")"),
          {},
          {{0, "1 CapsLock down"},
           {10, "replace"},
           {500, "1 CapsLock down"},
           {600, "1 CapsLock up"},
           {700, "1 CapsLock down"}},
          keyboard_rules(R"("CapsLock":"Tab")")},
         {"0 inject 1 Escape down", "10 inject 1 Escape up", "700 inject 1 Tab down"}},
        {"a passed key stays passed across a replacement",
         {keyboard_rules(R"("CapsLock":"Escape")"),
          {},
          {{0, "1 A down"}, {10, "replace"}, {20, "1 A up"}},
          keyboard_rules(R"("A":"B")")},
         {"0 pass 1 A down", "20 pass 1 A up"}},
        {"a replacement during a decision drops the keys held back",
         {tap_hold("timeout"),
          {},
          {{0, "1 CapsLock down"},
           {50, "1 A down"},
           {60, "replace"},
           {70, "1 A up"},
           {80, "1 CapsLock up"},
           {90, "1 B down"}},
          keyboard_rules(R"("B":"C")")},
         {"90 inject 1 C down"}},
        {"release_all releases what is held; the keys' own releases are then silent",
         {keyboard_rules(R"("CapsLock":"Escape","Space":{"layer":"nav"})",
                         with_layers(R"("nav":{"J":"ArrowLeft"})")),
          {},
          {{0, "1 Space down"},
           {10, "1 J down"},
           {20, "1 CapsLock down"},
           {30, "release_all"},
           {40, "1 J up"},
           {50, "1 CapsLock up"},
           {60, "1 Space up"},
           {70, "1 J down"}}},
         {"10 inject 1 ArrowLeft down", "20 inject 1 Escape down", "30 inject 1 ArrowLeft up",
          "30 inject 1 Escape up", "70 pass 1 J down"}},
        {"a release held back behind a decision still passes when the rules are replaced",
         {tap_hold("timeout"),
          {},
          {{0, "1 A down"}, {10, "1 CapsLock down"}, {20, "1 A up"}, {30, "replace"}},
          keyboard_rules(R"("B":"C")")},
         {"0 pass 1 A down", "30 pass 1 A up"}},
        {"a button no rule concerned, down across release_all and a replacement, is released as it passed",
         {R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{"MouseBack":"BrowserBack"}}}]})",
          {{1, ""}, {11, ""}},
          {{0, "11 MouseMiddle down"}, {10, "release_all"}, {20, "replace"}, {30, "11 MouseMiddle up"}},
          R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{"MouseMiddle":"host"}}}]})"},
         {"0 pass 11 MouseMiddle down", "30 pass 11 MouseMiddle up"}},
        {"a release held back behind a decision passes at release_all when its press went on unruled",
         {R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{"MouseMiddle":{"tap":"MouseLeft",)"
          R"("hold":"MouseRight","timeout":200,"decision":"timeout"}}}}]})",
          {{11, ""}},
          {{0, "11 MouseBack down"},
           {10, "11 MouseMiddle down"},
           {20, "11 MouseBack up"},
           {30, "release_all"}}},
         {"0 pass 11 MouseBack down", "30 pass 11 MouseBack up"}},
        {"a key pressed before its device had rules is released as it passed, even when held back",
         {R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{}}}]})",
          {},
          {{0, "1 A down"}, {10, "replace"}, {20, "1 CapsLock down"}, {30, "1 A up"}, {40, "release_all"}},
          tap_hold("timeout")},
         {"0 pass 1 A down", "40 pass 1 A up"}},
        {"a key already down when rules start to apply repeats and goes up as it passed",
         {R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{}}}]})",
          {},
          {{0, "1 CapsLock down"},
           {10, "replace"},
           {20, "1 CapsLock down"},
           {30, "1 CapsLock up"},
           {40, "1 CapsLock down"},
           {50, "1 CapsLock up"}},
          keyboard_rules(R"("CapsLock":"Escape")")},
         {"0 pass 1 CapsLock down", "20 pass 1 CapsLock down", "30 pass 1 CapsLock up",
          "40 inject 1 Escape down", "50 inject 1 Escape up"}},
        {"a removed device's keys are released",
         {keyboard_rules(R"("CapsLock":"Escape")"),
          {},
          {{0, "1 CapsLock down"}, {10, "release_device 1"}, {20, "1 CapsLock down"}}},
         {"0 inject 1 Escape down", "10 inject 1 Escape up", "20 inject 1 Escape down"}},
    });
}

} // namespace
