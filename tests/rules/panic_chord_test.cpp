// The panic chord as timelines (timeline.hpp): it suspends every rule and resumes them, matched on the
// keyboards' own strokes, and its keys reach the system as they would with no rules.

#include "timeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarrow::rules::DeviceDescription;
using quarrow::rules::test::run;
using quarrow::rules::test::Timeline;

// One section for every keyboard with these base rules; `top` adds members to the document.
std::string keyboards(const std::string& base, const std::string& top = "") {
    return R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{)" + base + "}}}]" + top + "}";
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

const std::string remaps =
    keyboards(R"("A":"X","ShiftLeft":"ControlLeft","CapsLock":{"tap":"Escape","hold":"ControlLeft"})");

TEST(PanicChord, SuspendsReleasingWhatTheRulesHoldAndResumes) {
    check({
        {"held outputs are released, the chord's keys are pressed as they came, other held keys stay silent",
         {remaps,
          {},
          {{0, "1 A down"},
           {10, "1 ShiftLeft down"},
           {20, "1 ShiftRight down"},
           {30, "1 Escape down"},
           {40, "1 A down"},
           {50, "1 A up"},
           {60, "1 ShiftLeft up"},
           {61, "1 ShiftRight up"},
           {62, "1 Escape up"},
           {70, "1 A down"},
           {80, "1 A up"}}},
         {"0 inject 1 X down", "10 inject 1 ControlLeft down", "20 pass 1 ShiftRight down",
          "30 inject 1 X up", "30 inject 1 ControlLeft up", "30 pass 1 ShiftLeft down",
          "30 pass 1 Escape down", "60 pass 1 ShiftLeft up", "61 pass 1 ShiftRight up", "62 pass 1 Escape up",
          "70 pass 1 A down", "80 pass 1 A up"}},
        {"the same chord resumes: its keys pass until released, the rules take the next presses",
         {remaps,
          {},
          {{0, "1 ShiftRight down"},
           {1, "1 Escape down"},
           {2, "1 ShiftLeft down"},
           {3, "1 ShiftLeft up"},
           {4, "1 Escape up"},
           {5, "1 ShiftRight up"},
           {10, "1 ShiftLeft down"},
           {11, "1 ShiftRight down"},
           {12, "1 Escape down"},
           {13, "1 ShiftLeft down"},
           {14, "1 ShiftLeft up"},
           {15, "1 Escape up"},
           {16, "1 ShiftRight up"},
           {20, "1 A down"},
           {21, "1 A up"},
           {22, "1 ShiftLeft down"}}},
         {"0 pass 1 ShiftRight down", "1 pass 1 Escape down", "2 pass 1 ShiftLeft down",
          "3 pass 1 ShiftLeft up", "4 pass 1 Escape up", "5 pass 1 ShiftRight up", "10 pass 1 ShiftLeft down",
          "11 pass 1 ShiftRight down", "12 pass 1 Escape down", "13 pass 1 ShiftLeft down",
          "14 pass 1 ShiftLeft up", "15 pass 1 Escape up", "16 pass 1 ShiftRight up", "20 inject 1 X down",
          "21 inject 1 X up", "22 inject 1 ControlLeft down"}},
        {"an undecided tap-hold is dropped at the suspension and its key stays silent",
         {remaps,
          {},
          {{0, "1 CapsLock down"},
           {10, "1 ShiftRight down"},
           {20, "1 ShiftLeft down"},
           {30, "1 Escape down"},
           {400, "1 CapsLock up"},
           {500, "1 CapsLock down"}}},
         {"30 pass 1 ShiftLeft down", "30 pass 1 ShiftRight down", "30 pass 1 Escape down",
          "500 pass 1 CapsLock down"}},
        {"keys on two keyboards make the chord together",
         {remaps,
          {},
          {{0, "1 ShiftLeft down"}, {1, "2 ShiftRight down"}, {2, "2 Escape down"}, {3, "1 A down"}}},
         {"0 inject 1 ControlLeft down", "1 pass 2 ShiftRight down", "2 inject 1 ControlLeft up",
          "2 pass 1 ShiftLeft down", "2 pass 2 Escape down", "3 pass 1 A down"}},
    });
}

TEST(PanicChord, IsMatchedOnPhysicalKeysOnly) {
    check({
        {"the rules' output of the chord's keys does not complete it",
         {keyboards(R"("A":"ShiftRight","B":"Escape")"),
          {},
          {{0, "1 ShiftLeft down"}, {1, "1 A down"}, {2, "1 B down"}, {3, "1 B up"}, {4, "1 C down"}}},
         {"0 pass 1 ShiftLeft down", "1 inject 1 ShiftRight down", "2 inject 1 Escape down",
          "3 inject 1 Escape up", "4 pass 1 C down"}},
        {"a repeat of the last key does not toggle the rules back",
         {keyboards(R"("A":"X")"),
          {},
          {{0, "1 ShiftLeft down"},
           {1, "1 ShiftRight down"},
           {2, "1 Escape down"},
           {3, "1 Escape down"},
           {4, "1 A down"}}},
         {"0 pass 1 ShiftLeft down", "1 pass 1 ShiftRight down", "2 pass 1 Escape down",
          "3 pass 1 Escape down", "4 pass 1 A down"}},
        {"a device without rules completes it too; its strokes pass as always",
         {R"({"devices":[{"match":{"device":2},"layers":{"base":{"A":"X"}}}]})",
          {DeviceDescription{1, ""}, DeviceDescription{2, ""}},
          {{0, "2 A down"},
           {1, "1 ShiftLeft down"},
           {2, "1 ShiftRight down"},
           {3, "1 Escape down"},
           {4, "2 A up"},
           {5, "2 B down"}}},
         {"0 inject 2 X down", "1 pass 1 ShiftLeft down", "2 pass 1 ShiftRight down", "3 inject 2 X up",
          "3 pass 1 Escape down", "5 pass 2 B down"}},
    });
}

TEST(PanicChord, TheDocumentChoosesItOrTurnsItOff) {
    check({
        {"false turns it off",
         {keyboards(R"("A":"X")", R"(,"panic_chord":false)"),
          {},
          {{0, "1 ShiftLeft down"}, {1, "1 ShiftRight down"}, {2, "1 Escape down"}, {3, "1 A down"}}},
         {"0 pass 1 ShiftLeft down", "1 pass 1 ShiftRight down", "2 pass 1 Escape down",
          "3 inject 1 X down"}},
        {"a chord of its own, in any order; the rules' output of its first key is released",
         {keyboards(R"("A":"X","F12":"F1")", R"(,"panic_chord":["F12","ControlRight"])"),
          {},
          {{0, "1 F12 down"}, {1, "1 ControlRight down"}, {2, "1 A down"}, {3, "1 F12 up"}}},
         {"0 inject 1 F1 down", "1 inject 1 F1 up", "1 pass 1 F12 down", "1 pass 1 ControlRight down",
          "2 pass 1 A down", "3 pass 1 F12 up"}},
    });
}

TEST(PanicChord, ReplacementKeepsASuspensionUnlessTheNewChordIsOff) {
    const std::vector<quarrow::rules::test::Input> suspend_then_replace = {
        {0, "1 ShiftLeft down"}, {1, "1 ShiftRight down"}, {2, "1 Escape down"}, {3, "1 Escape up"},
        {4, "1 ShiftRight up"},  {5, "1 ShiftLeft up"},    {10, "replace"},      {11, "1 A down"}};
    check({
        {"new rules while suspended stay suspended",
         {keyboards(R"("A":"X")"), {}, suspend_then_replace, keyboards(R"("A":"Y")")},
         {"0 pass 1 ShiftLeft down", "1 pass 1 ShiftRight down", "2 pass 1 Escape down", "3 pass 1 Escape up",
          "4 pass 1 ShiftRight up", "5 pass 1 ShiftLeft up", "11 pass 1 A down"}},
        {"new rules without a chord apply at once",
         {keyboards(R"("A":"X")"),
          {},
          suspend_then_replace,
          keyboards(R"("A":"Y")", R"(,"panic_chord":false)")},
         {"0 pass 1 ShiftLeft down", "1 pass 1 ShiftRight down", "2 pass 1 Escape down", "3 pass 1 Escape up",
          "4 pass 1 ShiftRight up", "5 pass 1 ShiftLeft up", "11 inject 1 Y down"}},
    });
}

} // namespace
