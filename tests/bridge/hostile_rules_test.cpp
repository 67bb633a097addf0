// Rules documents built to hurt: nested far deeper than any parser expects, or as large as a request may
// be. Each gets an answer, a refusal that points at the faulty value, on a host's thread of either
// system (a Windows thread's stack is small), and every accepted document can be answered back.

#include "support/json_call.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using quarrow::test::OpenSession;

std::string repeated(std::string_view part, std::size_t count) {
    std::string text;
    text.reserve(part.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += part;
    }
    return text;
}

// A keyboard section whose base layer gives "A" the action `action`.
std::string with_action(const std::string& action) {
    return R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{"A":)" + action + "}}}]}";
}

std::string refusal(const std::string& text) {
    return R"({"code":87,"message":")" + text + R"(","ok":false})";
}

const std::string actions =
    R"(a key name, \"block\", \"pass\", \"host\", or an object with one of \"key\", \"sequence\", \"block\", )"
    R"(\"pass\", \"host\", \"layer\", \"toggle\", \"switch\", \"one_shot\", \"one_shot_layer\" or \"tap\" and )"
    R"(\"hold\")";

struct Hostile {
    const char* name;
    std::string rules;
    std::string message; // the refusal's text: pointer below "rules", then what was expected
};

std::vector<Hostile> hostile_documents() {
    const std::size_t taps = 20'000, objects = 100'000, arrays = 1'000'000;
    return {
        {"tap-hold in tap-hold, 20,000 deep",
         with_action(repeated(R"({"hold":"B","tap":)", taps) + "\"C\"" + repeated("}", taps)),
         "/devices/0/layers/base/A/tap: expected an action other than a tap-hold here"},
        {"tap-hold in hold, 20,000 deep",
         with_action(repeated(R"({"tap":"B","hold":)", taps) + "\"C\"" + repeated("}", taps)),
         "/devices/0/layers/base/A/hold: expected an action other than a tap-hold here"},
        {"objects 100,000 deep as a key",
         with_action(repeated(R"({"key":)", objects) + "\"C\"" + repeated("}", objects)),
         R"(/devices/0/layers/base/A/key: expected key names joined by \"+\")"},
        {"arrays 1,000,000 deep as an action", with_action(repeated("[", arrays) + repeated("]", arrays)),
         "/devices/0/layers/base/A: expected an action: " + actions},
        {"arrays 1,000,000 deep as a sequence's step",
         with_action(R"({"sequence":)" + repeated("[", arrays) + repeated("]", arrays) + "}"),
         R"(/devices/0/layers/base/A/sequence/0: expected a key name, {\"key\": name}, {\"delay\": ms} or )"
         R"({\"text\": \"...\"})"},
        {"objects 100,000 deep as a layer",
         R"({"devices":[{"layers":{"base":{},"nav":)" + repeated(R"({"Nope":)", objects) + "1" +
             repeated("}", objects) + "}}]}",
         R"(/devices/0/layers/nav/Nope: unknown key \"Nope\")"},
        {"arrays 1,000,000 deep in a match",
         R"({"devices":[{"match":{"device":)" + repeated("[", arrays) + repeated("]", arrays) + "}}]}",
         "/devices/0/match/device: expected a device number, 1 to 20"},
        {"arrays 1,000,000 deep beside the sections",
         R"({"devices":[],"other":)" + repeated("[", arrays) + repeated("]", arrays) + "}",
         R"(/other: unknown member; expected \"devices\")"},
        {"a combo's action 20,000 tap-holds deep",
         R"({"devices":[{"combos":[{"keys":["A","B"],"action":)" + repeated(R"({"hold":"B","tap":)", taps) +
             "\"C\"" + repeated("}", taps) + "}]}]}",
         "/devices/0/combos/0/action: expected an action other than a tap-hold here"},
    };
}

TEST(HostileRules, DeepDocumentsAreRefusedWithTheirPointer) {
    const OpenSession session;
    for (const Hostile& document : hostile_documents()) {
        SCOPED_TRACE(document.name);
        // Both operations read the document before anything else happens: no context, no driver.
        EXPECT_EQ(session.call(R"({"operation":"set_rules","arguments":{"rules":)" + document.rules + "}}"),
                  refusal(document.message));
        EXPECT_EQ(session.call(R"({"operation":"simulate_rules","arguments":{"input":[],"rules":)" +
                               document.rules + "}}"),
                  refusal("/rules" + document.message));
    }
    EXPECT_EQ(session.call(R"({"operation":"check","arguments":{"device":3}})"),
              R"({"ok":true,"result":{"keyboard":true,"mouse":false,"valid":true}})");
}

} // namespace

namespace {

// Sixty keys of a keyboard section, each able to carry a rule.
const std::vector<std::string>& sixty_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> names;
        for (char c = 'A'; c <= 'Z'; ++c) {
            names.emplace_back(1, c);
        }
        for (char c = '0'; c <= '9'; ++c) {
            names.emplace_back(1, c);
        }
        for (const char* name :
             {"F1",     "F2",          "F3",           "F4",        "F5",        "F6",
              "F7",     "F8",          "F9",           "F10",       "F11",       "F12",
              "Escape", "Tab",         "Enter",        "Space",     "Backspace", "Minus",
              "Equal",  "BracketLeft", "BracketRight", "Semicolon", "Quote",     "Backquote"}) {
            names.emplace_back(name);
        }
        return names;
    }();
    return keys;
}

// `sections` keyboard sections with `layers` layers ("base", then "l1", "l2", ...), each giving all
// sixty keys the action `action`.
std::string every_key(std::size_t sections, const std::string& action, std::size_t layers = 1) {
    std::string rules = "{";
    for (const std::string& key : sixty_keys()) {
        rules += key == sixty_keys().front() ? "\"" : ",\"";
        rules += key;
        rules += "\":";
        rules += action;
    }
    rules += "}";
    std::string section = R"({"match":{"kind":"keyboard"},"layers":{"base":)" + rules;
    for (std::size_t layer = 1; layer < layers; ++layer) {
        section += ",\"l";
        section += std::to_string(layer);
        section += "\":";
        section += rules;
    }
    section += "}}";
    std::string document = R"({"devices":[)";
    for (std::size_t i = 0; i < sections; ++i) {
        document += i > 0 ? "," : "";
        document += section;
    }
    return document + "]}";
}

} // namespace

TEST(HostileRules, WhatADocumentMayCostIsBoundedAndRefusedWithItsPointer) {
    const OpenSession session;
    const std::string text_of_1024 = R"({"sequence":[{"text":")" + std::string(1024, 'x') + R"("}]})";
    const std::string tap_hold = R"({"tap":"A","hold":{"layer":"l1"}})";
    const struct {
        const char* name;
        std::string rules;
        std::string message;
    } costly[] = {
        // 18 sections of 60 sequences of 1024 characters: the 1025th sequence is one too many.
        {"taps and delays", every_key(18, text_of_1024),
         "/devices/17/layers/base/4/sequence/0/text: at most 1048576 taps and delays in one document (a "
         "text's characters count one each)"},
        // 3 actions a tap-hold, 5760 a section of 32 layers: the 262,145th action is one too many.
        {"actions", every_key(64, tap_hold, 32),
         "/devices/45/layers/l23/Escape/hold: too many actions in one document (at most 262144)"},
    };
    for (const auto& document : costly) {
        SCOPED_TRACE(document.name);
        EXPECT_EQ(session.call(R"({"operation":"set_rules","arguments":{"rules":)" + document.rules + "}}"),
                  refusal(document.message));
    }
}

TEST(HostileRules, WarningsAreBoundedWithACountOfThoseLeftOut) {
    const OpenSession session;
    // Each letter twice in each of 32 layers ("A" and "a" name one key): 832 rules that never fire, and
    // 31 layers that nothing reaches.
    std::string layer = "{";
    for (char c = 'A'; c <= 'Z'; ++c) {
        layer += c == 'A' ? "\"" : ",\"";
        layer += c;
        layer += R"(":"B",")";
        layer += static_cast<char>(c + 32);
        layer += R"(":"B")";
    }
    layer += "}";
    std::string layers = R"({"base":)" + layer;
    for (int i = 1; i < 32; ++i) {
        layers += ",\"l";
        layers += std::to_string(i);
        layers += "\":";
        layers += layer;
    }
    const std::string rules = R"({"devices":[{"layers":)" + layers + "}}]}";
    const auto answer =
        session.call(R"({"operation":"simulate_rules","arguments":{"input":[],"rules":)" + rules + "}}");
    ASSERT_TRUE(answer.has_value());
    const nlohmann::json warnings = nlohmann::json::parse(*answer)["result"]["warnings"];
    ASSERT_EQ(warnings.size(), 257U);
    EXPECT_EQ(warnings[0],
              R"(/rules/devices/0/layers/base/a: never fires: "A" names the same key earlier in this layer)");
    EXPECT_EQ(warnings[256], "/rules/devices: 607 more warnings left out (at most 256 are listed)");
}
