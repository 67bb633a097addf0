// Rules that follow the application in front: the conditions of a document (their faults, warnings and
// normalized form), how they hold for a focus (texts that could not be read among them), and the
// engine deciding at each press with the focus moving while keys are held.

#include "rules/application_match.hpp"
#include "rules/document.hpp"
#include "rules/document_model.hpp"
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quarrow::rules::Focus;
using quarrow::rules::parse_rules;
using quarrow::rules::rules_to_json;
using quarrow::rules::test::run;
using quarrow::rules::test::Timeline;

// One keyboard section: base CapsLock to Escape, a "term" layer swapping Ctrl and Meta, and `more`.
std::string section(const std::string& more) {
    return R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{"CapsLock":"Escape"},)"
           R"("term":{"ControlLeft":"MetaLeft","MetaLeft":"ControlLeft"}})" +
           more + "}]}";
}

const std::string terminal_layer = R"(,"application_layers":[{"layer":"term","when":{"exe":"wt.exe"}}])";
const std::string not_in_game = R"(,"when":{"not":{"exe":"game.exe"}})";

std::string focus_of(const std::string& exe) {
    return "focus {\"exe\":\"" + exe + "\"}";
}

TEST(ApplicationRules, DocumentFaultsNameTheirPlace) {
    const struct {
        const char* name;
        std::string document;
        std::string message;
    } cases[] = {
        {"unknown condition member", section(R"(,"when":{"program":"x"})"),
         "/devices/0/when/program: unknown member; expected \"exe\", \"path\", \"class\", \"title\", \"not\" "
         "or "
         "\"any\""},
        {"a pattern that is not a text", section(R"(,"when":{"title":5})"),
         "/devices/0/when/title: expected a pattern of at most 1024 bytes ('*' any run, '?' any character)"},
        {"a condition that is not an object", section(R"(,"when":"wt.exe")"),
         "/devices/0/when: expected a condition object with \"exe\", \"path\", \"class\", \"title\", \"not\" "
         "or "
         "\"any\""},
        {"any that is not an array", section(R"(,"when":{"any":{"exe":"a"}})"),
         "/devices/0/when/any: expected an array of at most 16 conditions"},
        {"deep inside any", section(R"(,"when":{"any":[{"exe":"a"},{"not":{"class":[]}}]})"),
         "/devices/0/when/any/1/not/class: expected a pattern of at most 1024 bytes ('*' any run, '?' any "
         "character)"},
        {"nested too deep",
         section(R"(,"when":{"not":{"not":{"not":{"not":{"not":{"not":{"not":{"not":{"exe":"a"}}}}}}}}})"),
         "/devices/0/when/not/not/not/not/not/not/not/not: conditions nest at most 8 deep"},
        {"an application layer that does not exist",
         section(R"(,"application_layers":[{"layer":"nav","when":{"exe":"a"}}])"),
         "/devices/0/application_layers/0/layer: unknown layer \"nav\""},
        {"the base layer is always active", section(R"(,"application_layers":[{"layer":"base","when":{}}])"),
         "/devices/0/application_layers/0/layer: the base layer is always active; expected another layer"},
        {"an application layer without its condition", section(R"(,"application_layers":[{"layer":"term"}])"),
         "/devices/0/application_layers/0/when: required: the condition on the application in front"},
        {"an unknown member of an application layer",
         section(R"(,"application_layers":[{"layer":"term","when":{},"if":1}])"),
         "/devices/0/application_layers/0/if: unknown member; expected \"layer\" or \"when\""},
        {"application layers not an array", section(R"(,"application_layers":{"term":{}})"),
         "/devices/0/application_layers: expected an array of at most 32 objects with \"layer\" and "
         "\"when\""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_rules(json::parse(c.document));
        ASSERT_TRUE(parsed.failed()) << c.name;
        EXPECT_EQ(parsed.failure().code, 87U) << c.name;
        EXPECT_EQ(parsed.failure().text, c.message) << c.name;
    }
}

TEST(ApplicationRules, ConditionsThatCannotHoldAreWarnedAbout) {
    const auto parsed = parse_rules(json::parse(section(
        R"(,"when":{"any":[{"exe":""},{"exe":"C:\\Apps\\wt.exe"},{"class":""},{"title":""},{"any":[]}]})")));
    ASSERT_FALSE(parsed.failed()) << parsed.failure().text;
    EXPECT_EQ(parsed.value().warnings,
              (std::vector<std::string>{
                  "/devices/0/when/any/0/exe: never holds: an empty pattern matches no process",
                  "/devices/0/when/any/1/exe: never holds: a name has no folder; \"path\" matches folders",
                  "/devices/0/when/any/2/class: never holds: an empty pattern matches no window class",
                  "/devices/0/when/any/4/any: never holds: none of no conditions can hold",
                  "/devices/0/layers/term: no rule reaches this layer",
              }));
    // A layer that an application layer names is reached.
    const auto reached = parse_rules(json::parse(section(terminal_layer)));
    ASSERT_FALSE(reached.failed());
    EXPECT_TRUE(reached.value().warnings.empty());
}

// The normalized form is written as text, member by member: it must be the very bytes of the compact
// JSON with sorted keys, conditions, application layers and the panic chord among them.
TEST(ApplicationRules, NormalizedTextIsTheCompactJsonWithSortedKeys) {
    const char* documents[] = {
        R"({"panic_chord":["Escape","ShiftLeft","ShiftRight"],"devices":[{"when":{"title":"*\u00e9*","any":[{"path":"C:\\x\\*"},{"not":{"class":"A"}}]},"mouse":11,"match":{"kind":"keyboard"},"application_layers":[{"when":{"exe":"wt.exe"},"layer":"t"}],"layers":{"t":{"J":"Left"},"base":{"A":"B"}}}]})",
        R"({"devices":[{"layers":{"base":{"A":"B"}}}],"panic_chord":false})",
        R"({"devices":[{"application_layers":[],"layers":{"base":{}}}]})",
    };
    for (const char* document : documents) {
        const auto parsed = parse_rules(json::parse(document));
        ASSERT_FALSE(parsed.failed()) << document << ": " << parsed.failure().text;
        const std::string& text = quarrow::rules::rules_text(*parsed.value().document);
        EXPECT_EQ(text, json::parse(text).dump()) << document;
        EXPECT_EQ(json::parse(text).contains("panic_chord"), json::parse(document).contains("panic_chord"));
    }
}

TEST(ApplicationRules, NormalizedFormKeepsConditionsAndParsesToItself) {
    const std::string document = section(
        R"(,"when":{"not":{"exe":"game.exe"},"title":"*"},"application_layers":[{"when":{"any":[{"exe":"wt.exe"},{"class":"ConsoleWindowClass"}]},"layer":"term"}])");
    const auto parsed = parse_rules(json::parse(document));
    ASSERT_FALSE(parsed.failed()) << parsed.failure().text;
    const json normalized = rules_to_json(*parsed.value().document);
    EXPECT_EQ(normalized["devices"][0]["when"], json::parse(R"({"not":{"exe":"game.exe"},"title":"*"})"));
    EXPECT_EQ(normalized["devices"][0]["application_layers"],
              json::parse(
                  R"([{"layer":"term","when":{"any":[{"exe":"wt.exe"},{"class":"ConsoleWindowClass"}]}}])"));
    const auto again = parse_rules(normalized);
    ASSERT_FALSE(again.failed());
    EXPECT_EQ(rules_to_json(*again.value().document), normalized);
    EXPECT_TRUE(parsed.value().document->focus_conditions);
    EXPECT_TRUE(parsed.value().document->title_conditions);
    // A document without conditions is written as before, with no member of them.
    const auto plain = parse_rules(json::parse(R"({"devices":[{"layers":{"base":{"A":"B"}}}]})"));
    EXPECT_FALSE(rules_to_json(*plain.value().document)["devices"][0].contains("when"));
    EXPECT_FALSE(plain.value().document->focus_conditions);
}

// Whether a section's condition holds for a focus: patterns, "not", "any", an unreadable image, no window.
TEST(ApplicationRules, ConditionsHoldOnlyWhenKnownToHold) {
    const auto holds = [](const std::string& when, const std::string& focus) {
        const auto parsed = parse_rules(json::parse(R"({"devices":[{"when":)" + when + "}]}"));
        EXPECT_FALSE(parsed.failed()) << when;
        const auto front = quarrow::rules::focus_from_json(json::parse(focus), "");
        EXPECT_FALSE(front.failed()) << focus;
        const auto& s = parsed.value().document->sections[0];
        return quarrow::rules::condition_holds(s, s.when, front.value());
    };
    const std::string terminal =
        R"({"path":"C:\\Program Files\\WindowsTerminal\\WindowsTerminal.exe","class":"CASCADIA_HOSTING_WINDOW_CLASS","title":"Ubuntu — bash"})";
    const std::string unreadable = R"({"exe":null,"path":null,"class":"Secure","title":"Admin"})";
    const struct {
        std::string when;
        std::string focus;
        bool holds;
    } cases[] = {
        {R"({"exe":"windowsterminal.EXE"})", terminal, true}, // the name from the path, case aside
        {R"({"exe":"Windows*.exe"})", terminal, true},
        {R"({"path":"C:\\Program Files\\*\\WindowsTerminal.exe"})", terminal, true},
        {R"({"path":"C:\\Windows\\*"})", terminal, false},
        {R"({"class":"cascadia_*"})", terminal, true},
        {R"({"title":"Ubuntu ? bash"})", terminal, true}, // '?' is one character, "—" three bytes
        {R"({"title":"Ubuntu"})", terminal, false},
        {R"({"exe":"WindowsTerminal.exe","title":"*vim*"})", terminal, false},
        {R"({"any":[{"exe":"code.exe"},{"title":"*bash"}]})", terminal, true},
        {R"({"not":{"exe":"game.exe"}})", terminal, true},
        {R"({})", terminal, true},
        {R"({"any":[]})", terminal, false},
        // What could not be read is unknown, and so is "not" of it: neither matches.
        {R"({"exe":"secure.exe"})", unreadable, false},
        {R"({"not":{"exe":"secure.exe"}})", unreadable, false},
        {R"({"any":[{"exe":"x.exe"},{"class":"Secure"}]})", unreadable, true},
        {R"({"not":{"any":[{"exe":"x.exe"},{"class":"Secure"}]}})", unreadable, false},
        {R"({"exe":"x.exe","class":"Other"})", unreadable, false},
        {R"({"not":{"exe":"x.exe","class":"Other"}})", unreadable, true}, // known false: the class differs
        // No window in front: every comparison is false, even with "*".
        {R"({"title":"*"})", "null", false},
        {R"({"not":{"exe":"game.exe"}})", "null", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holds(c.when, c.focus), c.holds) << c.when << " for " << c.focus;
    }
}

TEST(ApplicationRules, APressFollowsTheApplicationInFrontAtThatMoment) {
    const struct {
        const char* name;
        Timeline timeline;
        std::vector<std::string> expected;
    } cases[] = {
        {"an application layer, and a held key's release as its press was, whatever is in front since",
         {section(terminal_layer),
          {},
          {{0, "1 ControlLeft down"},
           {1, focus_of("wt.exe")},
           {2, "1 ControlLeft up"},
           {3, "1 ControlLeft down"},
           {4, focus_of("notepad.exe")},
           {5, "1 ControlLeft down"},
           {6, "1 ControlLeft up"},
           {7, "1 ControlLeft down"},
           {8, "1 ControlLeft up"}}},
         {"0 pass 1 ControlLeft down", "2 pass 1 ControlLeft up", "3 inject 1 MetaLeft down",
          "5 inject 1 MetaLeft down", "6 inject 1 MetaLeft up", "7 pass 1 ControlLeft down",
          "8 pass 1 ControlLeft up"}},
        {"a section off in the game: keys held from before release as they were pressed",
         {section(not_in_game),
          {},
          {{0, "1 CapsLock down"},
           {1, focus_of("game.exe")},
           {2, "1 CapsLock up"},
           {3, "1 CapsLock down"},
           {4, "focus null"},
           {5, "1 CapsLock down"},
           {6, "1 CapsLock up"},
           {7, "1 CapsLock down"}}},
         {"0 inject 1 Escape down", "2 inject 1 Escape up", "3 pass 1 CapsLock down",
          "5 pass 1 CapsLock down", "6 pass 1 CapsLock up", "7 inject 1 Escape down"}},
        {"a tap-hold decided after the focus moved keeps the rules of its press; a key pressed meanwhile "
         "its own",
         {R"({"devices":[{"layers":{"base":{"CapsLock":{"tap":"Escape","hold":"ControlLeft"}},"term":{"A":"B"}},)"
          R"("application_layers":[{"layer":"term","when":{"exe":"wt.exe"}}],"when":{"not":{"exe":"game.exe"}}}]})",
          {},
          {{0, "1 CapsLock down"},
           {10, focus_of("wt.exe")},
           {20, "1 A down"},
           {30, focus_of("game.exe")},
           {40, "1 A up"},
           {300, "1 CapsLock up"}}},
         {"200 inject 1 ControlLeft down", "200 inject 1 B down", "200 inject 1 B up",
          "300 inject 1 ControlLeft up"}},
        {"a tap-hold pressed where its section is off passes whole",
         {R"({"devices":[{"layers":{"base":{"CapsLock":{"tap":"Escape","hold":"ControlLeft"}}},"when":{"exe":"wt.exe"}}]})",
          {},
          {{0, "1 CapsLock down"}, {250, focus_of("wt.exe")}, {300, "1 CapsLock up"}}},
         {"0 pass 1 CapsLock down", "300 pass 1 CapsLock up"}},
        {"a combo whose second key comes after the focus moved to where the section is off does not fire",
         {R"({"devices":[{"layers":{"base":{}},"combos":[{"keys":["J","K"],"action":"Escape"}],"when":{"not":{"exe":"game.exe"}}}]})",
          {},
          {{0, "1 J down"}, {5, focus_of("game.exe")}, {10, "1 K down"}, {20, "1 J up"}, {30, "1 K up"}}},
         {"10 pass 1 J down", "10 pass 1 K down", "20 pass 1 J up", "30 pass 1 K up"}},
        {"a combo completed before the focus moved fires, and its release follows",
         {R"({"devices":[{"layers":{"base":{}},"combos":[{"keys":["J","K"],"action":"Escape"}],"when":{"not":{"exe":"game.exe"}}}]})",
          {},
          {{0, "1 J down"}, {10, "1 K down"}, {15, focus_of("game.exe")}, {20, "1 J up"}, {30, "1 K up"}}},
         {"10 inject 1 Escape down", "20 inject 1 Escape up"}},
        {"a one-shot armed in the terminal is not taken by a press in the game",
         {R"({"devices":[{"layers":{"base":{"CapsLock":{"one_shot":"ShiftLeft"}}},"when":{"not":{"exe":"game.exe"}}}]})",
          {},
          {{0, "1 CapsLock down"},
           {5, "1 CapsLock up"},
           {6, focus_of("game.exe")},
           {10, "1 A down"},
           {15, "1 A up"},
           {16, "focus null"},
           {20, "1 B down"},
           {25, "1 B up"}}},
         {"10 pass 1 A down", "15 pass 1 A up", "20 inject 1 ShiftLeft down", "20 pass 1 B down",
          "25 pass 1 B up", "25 inject 1 ShiftLeft up"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.timeline), c.expected) << c.name;
    }
}

} // namespace
