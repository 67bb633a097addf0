// "simulate_rules": a rules document against a timeline, answered with the timed output.

#include "support/json_call.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarrow::test::OpenSession;

std::string failure(const std::string& message) {
    return R"({"code":87,"message":")" + message + R"(","ok":false})";
}

std::string success(const std::string& result) {
    return R"({"ok":true,"result":)" + result + "}";
}

const std::string caps_to_escape =
    R"({"devices":[{"match":{"kind":"keyboard"},"layers":{"base":{"CapsLock":"Escape"}}}]})";
const std::string caps_tap_hold =
    R"({"devices":[{"layers":{"base":{"CapsLock":{"tap":"Escape","hold":"ControlLeft","timeout":200}}}}]})";

std::string key(int time, int device, int code, int state) {
    return R"({"device":)" + std::to_string(device) + R"(,"keyboard":{"code":)" + std::to_string(code) +
           R"(,"state":)" + std::to_string(state) + R"(},"time":)" + std::to_string(time) + "}";
}

std::string event(int time, int device, int code, int state, const char* what) {
    return R"({"device":)" + std::to_string(device) + R"(,"keyboard":{"code":)" + std::to_string(code) +
           R"(,"information":0,"state":)" + std::to_string(state) + R"(},"time":)" + std::to_string(time) +
           R"(,"what":")" + what + R"("})";
}

struct Case {
    const char* name;
    std::string arguments;
    std::string response;
};

TEST(SimulateRules, TimelinesAndTheirExactResults) {
    const std::vector<Case> cases = {
        {"a remap, and a key without a rule",
         R"({"rules":)" + caps_to_escape + R"(,"input":[)" + key(0, 1, 58, 0) + "," + key(10, 1, 58, 1) +
             "," + key(20, 1, 30, 0) + "]}",
         success(R"({"events":[)" + event(0, 1, 1, 0, "inject") + "," + event(10, 1, 1, 1, "inject") + "," +
                 event(20, 1, 30, 0, "pass") + R"(],"warnings":[]})")},
        {"a tap-hold fires on its timeout with no further input",
         R"({"rules":)" + caps_tap_hold + R"(,"input":[)" + key(1000, 1, 58, 0) + "]}",
         success(R"({"events":[)" + event(1200, 1, 29, 0, "inject") + R"(],"warnings":[]})")},
        {"until stops the clock before the timeout",
         R"({"rules":)" + caps_tap_hold + R"(,"input":[)" + key(1000, 1, 58, 0) + R"(],"until":1199})",
         success(R"({"events":[],"warnings":[]})")},
        {"a mouse button to a key of the keyboard listed",
         R"({"rules":{"devices":[{"match":{"kind":"mouse"},"layers":{"base":{"MouseBack":"BrowserBack"}}}]},)"
         R"("devices":[{"device":11,"hardware_id":"HID\\VID_046D&PID_C52B&MI_01"},{"device":2}],)"
         R"("input":[{"time":5,"device":11,"mouse":{"state":64}},{"time":6,"device":11,"mouse":{"state":128,"x":3}}]})",
         success(
             R"({"events":[)" + event(5, 2, 106, 2, "inject") +
             R"(,{"device":11,"mouse":{"flags":0,"information":0,"rolling":0,"state":0,"x":3,"y":0},"time":6,)"
             R"("what":"pass"},)" +
             event(6, 2, 106, 3, "inject") + R"(],"warnings":[]})")},
        {"host, a replacement in the middle of a press, then release_all",
         R"({"rules":{"devices":[{"layers":{"base":{"F1":"host","CapsLock":"Escape"}}}]},"input":[)" +
             key(0, 1, 59, 0) + "," + key(1, 1, 58, 0) +
             R"(,{"time":2,"rules":{"devices":[{"layers":{"base":{"CapsLock":"Tab","F1":"block"}}}]}},)" +
             key(3, 1, 58, 1) + "," + key(4, 1, 58, 0) + R"(,{"time":5,"release_all":true},)" +
             key(6, 1, 59, 1) + "]}",
         success(R"({"events":[)" + event(0, 1, 59, 0, "host") + "," + event(1, 1, 1, 0, "inject") + "," +
                 event(2, 1, 1, 1, "inject") + "," + event(4, 1, 15, 0, "inject") + "," +
                 event(5, 1, 15, 1, "inject") + "," + event(6, 1, 59, 1, "host") + R"(],"warnings":[]})")},
        {"warnings, with their place in the request",
         R"({"rules":{"devices":[{"match":{"device":3}},{"layers":{"base":{"Esc":"A","Escape":"B"}}}]},)"
         R"("devices":[{"device":1}],"input":[]})",
         success(
             R"({"events":[],"warnings":["/rules/devices/1/layers/base/Escape: never fires: \"Esc\" names the )"
             R"(same key earlier in this layer","/rules/devices/0: no present device matches this section"]})")},
        {"no rules", R"({"input":[]})", failure("/rules: required: the rules document")},
        {"a fault of the document", R"({"rules":{"devices":[{"layers":{"base":{"J":"Lefft"}}}]},"input":[]})",
         failure(R"(/rules/devices/0/layers/base/J: unknown key \"Lefft\")")},
        {"rules that are no object", R"({"rules":[],"input":[]})",
         failure("/rules: Rules must be an object")},
        {"no input", R"({"rules":)" + caps_to_escape + "}",
         failure("/input: expected an array of at most 10000 timed inputs")},
        {"an unknown member", R"({"rules":)" + caps_to_escape + R"(,"input":[],"speed":2})",
         failure(R"(/speed: unknown member; expected \"rules\", \"devices\", \"input\" or \"until\")")},
        {"time going back",
         R"({"rules":)" + caps_to_escape + R"(,"input":[)" + key(5, 1, 58, 0) + "," + key(4, 1, 58, 1) + "]}",
         failure("/input/1/time: expected whole milliseconds, not before the input before it")},
        {"a keyboard stroke for a mouse",
         R"({"rules":)" + caps_to_escape + R"(,"input":[)" + key(5, 12, 58, 0) + "]}",
         failure("/input/0/keyboard: device 12 is a mouse")},
        {"a malformed stroke",
         R"({"rules":)" + caps_to_escape + R"(,"input":[{"time":0,"device":1,"keyboard":{"code":-1}}]})",
         failure("/input/0/keyboard: Negative unsigned wire field")},
        {"a stroke without its device",
         R"({"rules":)" + caps_to_escape + R"(,"input":[{"time":0,"keyboard":{"code":1}}]})",
         failure("/input/0/device: required: the device of the stroke")},
        {"two kinds in one input",
         R"({"rules":)" + caps_to_escape +
             R"(,"input":[{"time":0,"device":1,"keyboard":{},"release_all":true}]})",
         failure(R"(/input/0: expected one of \"keyboard\", \"mouse\", \"rules\" or \"release_all\")")},
        {"a fault of a replacement", R"({"rules":)" + caps_to_escape + R"(,"input":[{"time":0,"rules":{}}]})",
         failure("/input/0/rules/devices: required: the array of device sections")},
        {"a device listed twice",
         R"({"rules":)" + caps_to_escape + R"(,"devices":[{"device":1},{"device":1}],"input":[]})",
         failure("/devices/1/device: device 1 twice")},
        {"until before the last input",
         R"({"rules":)" + caps_to_escape + R"(,"input":[)" + key(5, 1, 58, 0) + R"(],"until":4})",
         failure("/until: expected a time not before the last input")},
        // The arguments are checked before the document: an unknown member before the missing rules, an
        // "until" out of range before a document that is no object.
        {"an unknown member before the missing rules", R"({"speed":2,"input":[]})",
         failure(R"(/speed: unknown member; expected \"rules\", \"devices\", \"input\" or \"until\")")},
        {"until out of range before the document", R"({"rules":[],"input":[],"until":-1})",
         failure("/until: expected whole milliseconds, 0 to 1000000000")},
        {"an unknown member of a listed device",
         R"({"rules":)" + caps_to_escape + R"(,"devices":[{"device":1,"x":3}],"input":[]})",
         failure(R"(/devices/0/x: unknown member; expected \"device\" or \"hardware_id\")")},
        {"an input that is no object", R"({"rules":)" + caps_to_escape + R"(,"input":[1]})",
         failure("/input/0: expected a timed input object")},
        {"a device beside release_all",
         R"({"rules":)" + caps_to_escape + R"(,"input":[{"time":1,"device":1,"release_all":true}]})",
         failure("/input/0/device: only strokes have a device")},
        {"release_all false",
         R"({"rules":)" + caps_to_escape + R"(,"input":[{"time":1,"release_all":false}]})",
         failure("/input/0/release_all: expected true")},
    };
    const OpenSession session;
    for (const Case& test : cases) {
        const std::string request = R"({"operation":"simulate_rules","arguments":)" + test.arguments + "}";
        EXPECT_EQ(session.call(request), test.response) << test.name;
    }
}

// The simulation is pure: it needs no context, so it leaves none behind and the next request that needs
// one still creates it as before.
TEST(SimulateRules, NeedsNoContext) {
    const OpenSession session;
    const std::string request = R"({"operation":"simulate_rules","arguments":{"rules":)" + caps_to_escape +
                                R"(,"input":[)" + key(0, 1, 58, 0) + "]}}";
    EXPECT_EQ(session.call(request),
              success(R"({"events":[)" + event(0, 1, 1, 0, "inject") + R"(],"warnings":[]})"));
    EXPECT_EQ(session.call(R"({"operation":"last_error"})"), success(R"({"code":0,"message":""})"));
}

} // namespace
