// A rules document: its faults with their places, its warnings and its normalized form.

#include "rules/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quarrow::rules::DeviceDescription;
using quarrow::rules::parse_rules;
using quarrow::rules::rules_to_json;

// A document with one keyboard section whose base layer holds `rules`.
std::string base(const std::string& rules) {
    return R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{)" + rules + "}}}]}";
}

std::string mouse_base(const std::string& rules) {
    return R"({"devices":[{"match":{"kind":"mouse"},"layers":{"base":{)" + rules + "}}}]}";
}

std::string combos(const std::string& entries) {
    return R"({"devices":[{"match":{"kind":"keyboard"},"combos":[)" + entries + "]}]}";
}

struct Fault {
    const char* name;
    std::string document;
    std::string message;
};

TEST(RulesDocument, FaultsNameTheirPlace) {
    const std::string th = R"("A":{"tap":"B","hold":"C")";
    const std::vector<Fault> faults = {
        {"not an object", "[]", "Rules must be an object"},
        {"no devices", "{}", "/devices: required: the array of device sections"},
        {"devices not an array", R"({"devices":{}})",
         "/devices: expected an array of at most 64 device sections"},
        {"unknown top member", R"({"devices":[],"zzz":1})", "/zzz: unknown member; expected \"devices\""},
        {"schema not a text", R"({"$schema":1,"devices":[]})",
         "/$schema: expected the schema's address as a string"},
        {"section not an object", R"({"devices":[5]})", "/devices/0: expected a device section object"},
        {"unknown section member", R"({"devices":[{"lay":{}}]})",
         "/devices/0/lay: unknown member; expected \"match\", \"when\", \"layers\", \"application_layers\", "
         "\"combos\", \"keyboard\" or \"mouse\""},
        {"device number out of range", R"({"devices":[{"match":{"device":21}}]})",
         "/devices/0/match/device: expected a device number, 1 to 20"},
        {"unknown kind", R"({"devices":[{"match":{"kind":"pen"}}]})",
         "/devices/0/match/kind: expected \"keyboard\" or \"mouse\""},
        {"kind against device", R"({"devices":[{"match":{"device":12,"kind":"keyboard"}}]})",
         "/devices/0/match/kind: device 12 is a mouse"},
        {"vid of five digits", R"({"devices":[{"match":{"vid":"12345"}}]})",
         "/devices/0/match/vid: expected a 16-bit number or 1 to 4 hex digits"},
        {"mi above a byte", R"({"devices":[{"match":{"mi":256}}]})",
         "/devices/0/match/mi: expected an 8-bit number or 1 to 2 hex digits"},
        {"empty pattern", R"({"devices":[{"match":{"hardware_id":""}}]})",
         "/devices/0/match/hardware_id: expected a hardware ID pattern of 1 to 512 bytes ('*' any run, '?' "
         "any "
         "character)"},
        {"unknown match member", R"({"devices":[{"match":{"serial":"1"}}]})",
         "/devices/0/match/serial: unknown member; expected \"device\", \"kind\", \"vid\", \"pid\", \"rev\", "
         "\"mi\", "
         "\"col\" or \"hardware_id\""},
        {"keyboard target on a keyboard", R"({"devices":[{"match":{"device":1},"keyboard":2}]})",
         "/devices/0/keyboard: a keyboard's keys go to the keyboard itself; this member is for mouse "
         "sections"},
        {"mouse target out of range", R"({"devices":[{"mouse":3}]})",
         "/devices/0/mouse: expected a mouse's device number, 11 to 20"},
        {"layers without a base", R"({"devices":[{"layers":{"nav":{}}}]})",
         "/devices/0/layers: expected a \"base\" layer"},
        {"an unknown key as an action",
         R"({"devices":[{"layers":{"base":{}}},{"layers":{"base":{},"nav":{"J":"Lefft"}}}]})",
         "/devices/1/layers/nav/J: unknown key \"Lefft\""},
        {"an unknown key as a rule's name", base(R"("Lefft":"A")"),
         "/devices/0/layers/base/Lefft: unknown key \"Lefft\""},
        {"names with / and ~ escaped", R"({"devices":[{"layers":{"base":{},"a/b~":{"Lefft":"A"}}}]})",
         "/devices/0/layers/a~1b~0/Lefft: unknown key \"Lefft\""},
        {"a mouse input in a keyboard section", base(R"("MouseLeft":"A")"),
         "/devices/0/layers/base/MouseLeft: \"MouseLeft\" is a mouse input; this section is for keyboards"},
        {"a key in a mouse section", mouse_base(R"("A":"B")"),
         "/devices/0/layers/base/A: \"A\" is a keyboard key; this section is for mice"},
        {"an action of the wrong type", base(R"("A":5)"),
         "/devices/0/layers/base/A: expected an action: a key name, \"block\", \"pass\", \"host\", or an "
         "object with "
         "one of \"key\", \"sequence\", \"block\", \"pass\", \"host\", \"layer\", \"toggle\", \"switch\", "
         "\"one_shot\", \"one_shot_layer\" or \"tap\" and \"hold\""},
        {"two actions in one", base(R"("A":{"key":"B","layer":"nav"})"),
         "/devices/0/layers/base/A: expected one action, not both \"key\" and \"layer\""},
        {"a member another action has", base(R"("A":{"layer":"base","modifiers":[]})"),
         "/devices/0/layers/base/A/modifiers: unknown member of a \"layer\" action"},
        {"block false", base(R"("A":{"block":false})"), "/devices/0/layers/base/A/block: expected true"},
        {"an unknown layer", base(R"("A":{"toggle":"nva"})"),
         "/devices/0/layers/base/A/toggle: unknown layer \"nva\""},
        {"the base layer held", base(R"("A":{"layer":"base"})"),
         "/devices/0/layers/base/A/layer: the base layer is always active; expected another layer"},
        {"an empty name in a chord", base(R"("A":"Ctrl++C")"),
         "/devices/0/layers/base/A: expected key names joined by \"+\", not an empty name in \"Ctrl++C\""},
        {"a key twice in a chord", base(R"("A":"Shift+ShiftLeft")"),
         "/devices/0/layers/base/A: the same key twice in one chord: \"ShiftLeft\""},
        {"a held wheel", base(R"("A":"WheelUp+B")"),
         "/devices/0/layers/base/A: a wheel notch cannot be held; \"WheelUp\" may only end a key action or a "
         "sequence's tap"},
        {"modifiers not an array", base(R"("A":{"key":"B","modifiers":"Ctrl"})"),
         "/devices/0/layers/base/A/modifiers: expected an array of key names"},
        {"a wheel direction held as a layer",
         R"({"devices":[{"layers":{"base":{"WheelUp":{"layer":"x"}},"x":{}}}]})",
         "/devices/0/layers/base/WheelUp: a wheel notch is never held; expected a key, sequence, block, "
         "pass, host, "
         "toggle or switch"},
        {"a tap-hold without its hold", base(R"("A":{"tap":"B"})"),
         "/devices/0/layers/base/A/hold: required: what "
         "holding the key does"},
        {"a hold without its tap", base(R"("A":{"hold":"B"})"),
         "/devices/0/layers/base/A/tap: required: what a tap of "
         "the key does"},
        {"a tap-hold as the tap", base(R"("A":{"hold":"B","tap":{"tap":"B","hold":"C"}})"),
         "/devices/0/layers/base/A/tap: expected an action other than a tap-hold here"},
        {"a tap-hold as the hold", base(R"("A":{"tap":"B","hold":{"tap":"B","hold":"C"}})"),
         "/devices/0/layers/base/A/hold: expected an action other than a tap-hold here"},
        {"a timeout of zero", base(th + R"(,"timeout":0})"),
         "/devices/0/layers/base/A/timeout: expected whole milliseconds, 1 to 10000"},
        {"a timeout as a fraction", base(th + R"(,"timeout":200.5})"),
         "/devices/0/layers/base/A/timeout: expected whole milliseconds, 1 to 10000"},
        {"an unknown decision", base(th + R"(,"decision":"quick"})"),
         "/devices/0/layers/base/A/decision: expected \"timeout\", \"permissive_hold\" or \"hold_on_press\""},
        {"an unknown tap-hold member", base(th + R"(,"term":200})"),
         "/devices/0/layers/base/A/term: unknown member of a tap-hold; expected \"tap\", \"hold\", "
         "\"timeout\", "
         "\"decision\" or \"prior_idle\""},
        {"an empty sequence", base(R"("A":{"sequence":[]})"),
         "/devices/0/layers/base/A/sequence: expected an array of steps: key names, {\"delay\": ms} or "
         "{\"text\": "
         "\"...\"}"},
        {"a step of two members", base(R"("A":{"sequence":[{"delay":1,"text":"a"}]})"),
         "/devices/0/layers/base/A/sequence/0: expected a key name, {\"key\": name}, {\"delay\": ms} or "
         "{\"text\": "
         "\"...\"}"},
        {"a negative delay", base(R"("A":{"sequence":["B",{"delay":-1}]})"),
         "/devices/0/layers/base/A/sequence/1/delay: expected whole milliseconds, 0 to 60000"},
        {"text no key types", base(R"("A":{"sequence":[{"text":"caf\u00e9"}]})"),
         "/devices/0/layers/base/A/sequence/0/text: no key types the byte 195 on a US layout; expected "
         "printable "
         "ASCII, tabs and line feeds"},
        {"a combo of one key", combos(R"({"keys":["J"],"action":"A"})"),
         "/devices/0/combos/0/keys: expected an array of 2 to 8 key names"},
        {"a key twice in a combo", combos(R"({"keys":["J","j"],"action":"A"})"),
         "/devices/0/combos/0/keys/1: the same key twice in one combo"},
        {"a combo without its action", combos(R"({"keys":["J","K"]})"),
         "/devices/0/combos/0/action: required: what the combo does"},
        {"a combo that passes", combos(R"({"keys":["J","K"],"action":"pass"})"),
         "/devices/0/combos/0/action: expected a key, sequence, block, layer, toggle or switch: a combo has "
         "no one "
         "stroke to pass on and no one key to hold as a one-shot"},
        {"a combo window too long", combos(R"({"keys":["J","K"],"action":"A","window":1001})"),
         "/devices/0/combos/0/window: expected whole milliseconds, 1 to 1000"},
        {"a wheel in a combo", R"({"devices":[{"combos":[{"keys":["MouseLeft","WheelUp"],"action":"A"}]}]})",
         "/devices/0/combos/0/keys/1: a wheel notch cannot be held in a combo; expected a key or button"},
    };
    for (const Fault& fault : faults) {
        const auto parsed = parse_rules(json::parse(fault.document));
        ASSERT_TRUE(parsed.failed()) << fault.name;
        auto refused = parse_rules(json::parse(fault.document));
        EXPECT_EQ(refused.failure().code, 87U) << fault.name;
        EXPECT_EQ(refused.failure().text, fault.message) << fault.name;
    }
}

struct Warned {
    const char* name;
    std::string document;
    std::vector<std::string> warnings;
};

TEST(RulesDocument, WarningsComeWithTheDocument) {
    const std::vector<Warned> cases = {
        {"nothing to say", base(R"("A":"B")"), {}},
        {"a rule an alias shadows",
         base(R"("Esc":"A","Escape":"B")"),
         {"/devices/0/layers/base/Escape: never fires: \"Esc\" names the same key earlier in this layer"}},
        {"a layer nothing reaches",
         R"({"devices":[{"layers":{"base":{},"nav":{}}}]})",
         {"/devices/0/layers/nav: no rule reaches this layer"}},
        {"a layer reached only from a combo",
         R"({"devices":[{"layers":{"base":{},"nav":{}},"combos":[{"keys":["J","K"],"action":{"toggle":"nav"}}]}]})",
         {}},
        {"a combo an earlier one shadows",
         combos(R"({"keys":["J","K"],"action":"A"},{"keys":["K","J"],"action":"B"})"),
         {"/devices/0/combos/1: never fires: /devices/0/combos/0 has the same keys"}},
        {"a section an earlier one shadows",
         R"({"devices":[{"match":{"vid":"046D"}},{"match":{"vid":"046d","pid":1}},{"match":{"pid":1}}]})",
         {"/devices/1: never applies: every device it matches is matched first by /devices/0"}},
        {"a device number implies its kind",
         R"({"devices":[{"match":{"kind":"keyboard"}},{"match":{"device":3}},{"match":{"device":13}}]})",
         {"/devices/1: never applies: every device it matches is matched first by /devices/0"}},
    };
    for (const Warned& test : cases) {
        auto parsed = parse_rules(json::parse(test.document));
        ASSERT_FALSE(parsed.failed()) << test.name << ": " << parsed.failure().text;
        EXPECT_EQ(parsed.value().warnings, test.warnings) << test.name;
    }
}

TEST(RulesDocument, SectionsNoPresentDeviceMatchesAreWarned) {
    const json document = json::parse(
        R"({"devices":[{"match":{"device":2}},{"match":{"vid":"046D"}},{"match":{"hardware_id":"USB\\*"}}]})");
    const std::vector<DeviceDescription> present = {{1, "HID\\VID_046D&PID_C31C"},
                                                    {11, "HID\\VID_1234&PID_0001"}};
    auto parsed = parse_rules(document, std::span<const DeviceDescription>(present));
    ASSERT_FALSE(parsed.failed());
    EXPECT_EQ(parsed.value().warnings,
              (std::vector<std::string>{"/devices/0: no present device matches this section",
                                        "/devices/2: no present device matches this section"}));
    auto unasked = parse_rules(document);
    EXPECT_TRUE(unasked.value().warnings.empty());
}

TEST(RulesDocument, NormalizedFormWritesEveryDefaultAndParsesToItself) {
    const std::string document = R"({"$schema":"https://example.invalid/rules.schema.json","devices":[
        {"match":{"vid":"0x46d","pid":50204,"mi":"0a","col":1,"hardware_id":"HID\\*","kind":"keyboard"},
         "mouse":12,
         "layers":{
           "base":{"Esc":"block","Escape":"Tab","CapsLock":{"tap":"esc","hold":"ctrl"},"SC15D":{"key":"c","modifiers":["Control","shift"]},
                   "F1":{"sequence":["ctrl+a",{"delay":5},{"text":"Hi"},{"key":"WheelUp"}]},"F2":"pass","F3":"HOST",
                   "F4":{"one_shot":"Shift+Alt"},"F5":{"one_shot_layer":"nav"},"F6":{"switch":"base"}},
           "nav":{"j":"Left"}},
         "combos":[{"keys":["j","K"],"action":{"toggle":"nav"}}]}]})";
    auto parsed = parse_rules(json::parse(document));
    ASSERT_FALSE(parsed.failed()) << parsed.failure().text;
    const std::string normalized =
        R"({"devices":[{"combos":[{"action":{"toggle":"nav"},"keys":["J","K"],"window":50}],"layers":{"base":{)"
        R"("CapsLock":{"decision":"timeout","hold":{"key":"ControlLeft"},"prior_idle":0,"tap":{"key":"Escape"},)"
        R"("timeout":200},"ContextMenu":{"key":"ControlLeft+ShiftLeft+C"},"Escape":{"block":true},)"
        R"("F1":{"sequence":[{"key":"ControlLeft+A"},{"delay":5},{"text":"Hi"},{"key":"WheelUp"}]},)"
        R"("F2":{"pass":true},"F3":{"host":true},"F4":{"one_shot":"ShiftLeft+AltLeft"},)"
        R"("F5":{"one_shot_layer":"nav"},"F6":{"switch":"base"}},"nav":{"J":{"key":"ArrowLeft"}}},)"
        R"("match":{"col":1,"hardware_id":"HID\\*","kind":"keyboard","mi":10,"pid":"C41C","vid":"046D"},"mouse":12}]})";
    EXPECT_EQ(rules_to_json(*parsed.value().document).dump(), normalized);
    EXPECT_EQ(
        parsed.value().warnings,
        (std::vector<std::string>{
            "/devices/0/layers/base/Escape: never fires: \"Esc\" names the same key earlier in this layer"}));
    auto again = parse_rules(json::parse(normalized));
    ASSERT_FALSE(again.failed()) << again.failure().text;
    EXPECT_EQ(rules_to_json(*again.value().document).dump(), normalized);
}

} // namespace
