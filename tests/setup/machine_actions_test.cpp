// A host builds a whole machine through the control call (HID keyboards and mice, filters, the driver
// store, the restart mark, the driver's scripted answers) and "initialize" runs the device setup pass
// against it; the host then reads back what the pass did.

#include "support/driver_machine.hpp"
#include "support/json_call.hpp"
#include "support/setup_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarrow::test {
namespace {

using nlohmann::json;

class MachineActions : public ::testing::Test {
protected:
    void SetUp() override { reset_machine(); }
    void TearDown() override { reset_machine(); }

    // The result of an action that must succeed.
    static json control(const json& request) {
        const json answer = sim_control(request);
        EXPECT_EQ(answer.value("ok", false), true) << request.dump() << " -> " << answer.dump();
        return answer.value("result", json());
    }

    json call(const std::string& operation, const json& arguments = json::object()) const {
        const json request{{"operation", operation}, {"arguments", arguments}};
        const auto text = host.call(request.dump());
        EXPECT_TRUE(text.has_value()) << request.dump();
        return text ? json::parse(*text) : json();
    }

    // A HID keyboard or mouse as the system's class driver serves it.
    static json hid_device(const std::string& kind, const std::string& number) {
        const bool mouse = kind == "mouse";
        const std::string hardware = "HID\\VID_1209&PID_" + number + (mouse ? "&MI_01" : "&MI_00");
        return json{{"action", "pnp_device"},
                    {"class", kind},
                    {"instance_id", hardware + "\\7&2A8D3C1&0&" + number},
                    {"hardware_ids", {hardware + "&REV_0100", hardware, "HID_DEVICE"}},
                    {"service", mouse ? "mouhid" : "kbdhid"},
                    {"hid", json::object()}};
    }

    static json service_of(const json& devices, std::uint64_t devnode) {
        for (const json& device : devices) {
            if (device.at("devnode") == devnode) {
                return device.at("service");
            }
        }
        ADD_FAILURE() << "no devnode " << devnode;
        return nullptr;
    }

    static std::uint64_t add(const json& request) {
        return control(request).at("devnode").get<std::uint64_t>();
    }

    DriverMachine driver;
    OpenSession host;
};

TEST_F(MachineActions, InitializeAssociatesTheHidDevicesThatTheHostBuilt) {
    const std::uint64_t keyboard = add(hid_device("keyboard", "0001"));
    const std::uint64_t mouse = add(hid_device("mouse", "0002"));
    // Not a HID device: the pass leaves it alone.
    const std::uint64_t ps2 = add({{"action", "pnp_device"},
                                   {"class", "keyboard"},
                                   {"instance_id", "ACPI\\PNP0303\\4&1D401FB5&0"},
                                   {"hardware_ids", {"ACPI\\PNP0303", "*PNP0303"}},
                                   {"service", "i8042prt"}});
    control({{"action", "driver_package"}, {"class", "keyboard"}});
    control(
        {{"action", "driver_package"}, {"class", "mouse"}, {"version", "1.2.0.0"}, {"date", "2025-03-01"}});
    {
        const HandleLeakCheck handles;
        EXPECT_EQ(call("initialize"), (json{{"ok", true}, {"result", json::object()}}));
        EXPECT_EQ(call("close").at("ok"), true);
    }
    expect_nothing_open();

    const json devices = control({{"action", "pnp_devices"}}).at("devices");
    ASSERT_EQ(devices.size(), 3U);
    EXPECT_EQ(service_of(devices, keyboard), "QuarrowKeyboardMouse");
    EXPECT_EQ(service_of(devices, mouse), "QuarrowKeyboardMouse");
    EXPECT_EQ(service_of(devices, ps2), "i8042prt");
    EXPECT_EQ(devices[0].at("hardware_ids"),
              (json{"HID\\VID_1209&PID_0001&MI_00&REV_0100", "HID\\VID_1209&PID_0001&MI_00", "HID_DEVICE"}));
    EXPECT_EQ(devices[0].at("class"), "keyboard");
    EXPECT_EQ(devices[0].at("upper_filters"), nullptr);

    const json installations = control({{"action", "installations"}}).at("installations");
    ASSERT_EQ(installations.size(), 2U);
    EXPECT_EQ(installations[0].at("devnode"), keyboard);
    EXPECT_EQ(installations[0].at("description"), "QuarrowKeyboardMouse HID Keyboard Mapper");
    EXPECT_EQ(installations[0].at("provider"), "QuarrowKeyboardMouse Project");
    EXPECT_EQ(installations[0].at("instance_id"), "HID\\VID_1209&PID_0001&MI_00\\7&2A8D3C1&0&0001");
    EXPECT_EQ(installations[1].at("devnode"), mouse);
    EXPECT_EQ(installations[1].at("description"), "QuarrowKeyboardMouse HID Mouse Mapper");
    EXPECT_EQ(control({{"action", "restart_mark"}}), (json{{"present", false}, {"value", nullptr}}));

    // A second pass finds the devices associated and installs nothing more.
    EXPECT_EQ(call("initialize").at("ok"), true);
    EXPECT_EQ(control({{"action", "installations"}}).at("installations").size(), 2U);
}

TEST_F(MachineActions, AnInstallationThatNeedsARestartMarksItAndTheRestartClearsIt) {
    const std::uint64_t keyboard = add(hid_device("keyboard", "0001"));
    control({{"action", "driver_package"}, {"class", "keyboard"}, {"need_restart", true}});
    EXPECT_EQ(call("initialize"),
              (json{{"code", 3010}, {"message", "Cannot create interception context"}, {"ok", false}}));
    EXPECT_EQ(control({{"action", "restart_mark"}}), (json{{"present", true}, {"value", 1}}));
    const json device = control({{"action", "pnp_devices"}}).at("devices").at(0);
    EXPECT_EQ(device.at("devnode"), keyboard);
    EXPECT_EQ(device.at("problem"), CM_PROB_NEED_RESTART);
    // Until Windows restarts, every pass stops at the mark.
    EXPECT_EQ(call("initialize").at("code"), 3010);
    EXPECT_EQ(control({{"action", "installations"}}).at("installations").size(), 1U);

    EXPECT_EQ(control({{"action", "restart_windows"}}), json::object());
    EXPECT_EQ(control({{"action", "restart_mark"}}).at("present"), false);
    EXPECT_EQ(call("initialize").at("ok"), true);
    EXPECT_EQ(control({{"action", "pnp_devices"}}).at("devices").at(0).at("status"),
              DN_DRIVER_LOADED | DN_STARTED);
}

TEST_F(MachineActions, TheRestartMarkCanBeWrittenAndRemoved) {
    add(hid_device("keyboard", "0001"));
    control({{"action", "driver_package"}, {"class", "keyboard"}});
    EXPECT_EQ(control({{"action", "restart_mark"}, {"value", 7}}), (json{{"present", true}, {"value", 7}}));
    EXPECT_EQ(call("initialize").at("code"), 3010);
    EXPECT_TRUE(control({{"action", "installations"}}).at("installations").empty())
        << "the pass stops at the mark";
    // A mark of 0 asks for nothing.
    EXPECT_EQ(control({{"action", "restart_mark"}, {"value", 0}}).at("value"), 0);
    EXPECT_EQ(call("initialize").at("ok"), true);
    EXPECT_EQ(call("close").at("ok"), true);
    EXPECT_EQ(control({{"action", "restart_mark"}, {"present", false}}),
              (json{{"present", false}, {"value", nullptr}}));
    // The mark is volatile: a restart removes it.
    control({{"action", "restart_mark"}, {"value", 1}});
    control({{"action", "restart_windows"}});
    EXPECT_EQ(control({{"action", "restart_mark"}}).at("present"), false);
}

TEST_F(MachineActions, AnotherProductOnTheStackFailsThePassWith32) {
    struct Case {
        const char* name;
        json device_members;
        json class_filters;
    };
    const Case cases[] = {
        {"foreign service", {{"service", "QuarrowGamepadController"}}, nullptr},
        {"device upper filter", {{"upper_filters", {"kbdclass", "Quarrow"}}}, nullptr},
        {"device lower filter", {{"lower_filters", {"quarrow"}}}, nullptr},
        {"class upper filter", json::object(), {{"upper", {"kbdclass", "QuarrowGamepadController"}}}},
        {"class lower filter", json::object(), {{"lower", {"Quarrow"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        json device = hid_device("keyboard", "0001");
        device.update(c.device_members);
        const std::uint64_t devnode = add(device);
        if (!c.class_filters.is_null()) {
            json request = c.class_filters;
            request["action"] = "class_filters";
            request["class"] = "keyboard";
            control(request);
        }
        control({{"action", "driver_package"}, {"class", "keyboard"}});
        EXPECT_EQ(call("initialize").at("code"), ERROR_SHARING_VIOLATION);
        EXPECT_TRUE(control({{"action", "installations"}}).at("installations").empty());
        EXPECT_NE(service_of(control({{"action", "pnp_devices"}}).at("devices"), devnode),
                  "QuarrowKeyboardMouse");
    }
}

TEST_F(MachineActions, WhatTheHidProfileAndTheDriverStoreDecide) {
    struct Case {
        const char* name;
        json hid;
        json package;
        std::uint32_t code; // of "initialize"; 0 for success
        std::size_t installations;
    };
    const Case cases[] = {
        // A collection that is not a keyboard's is skipped with a note, which fails nothing.
        {"not a keyboard collection", {{"usage", 2}}, {{"class", "keyboard"}}, 0, 0},
        {"no mapper in the store", json::object(), nullptr, ERROR_NOT_FOUND, 0},
        {"a mapper of another provider",
         json::object(),
         {{"class", "keyboard"}, {"provider", "Someone Else"}},
         ERROR_NOT_FOUND,
         0},
        {"a failing installation", json::object(), {{"class", "keyboard"}, {"install_error", 5}}, 5, 0},
        {"a package only for another device",
         json::object(),
         {{"class", "keyboard"}, {"hardware_id", "HID\\VID_FFFF&PID_FFFF"}},
         ERROR_NOT_FOUND,
         0},
        {"a package for this device",
         json::object(),
         {{"class", "keyboard"}, {"hardware_id", "HID\\VID_1209&PID_0001&MI_00"}},
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        json device = hid_device("keyboard", "0001");
        device["hid"] = c.hid;
        add(device);
        if (!c.package.is_null()) {
            json request = c.package;
            request["action"] = "driver_package";
            control(request);
        }
        const json answer = call("initialize");
        if (c.code == 0) {
            EXPECT_EQ(answer.at("ok"), true) << answer.dump();
            EXPECT_EQ(call("close").at("ok"), true);
        } else {
            EXPECT_EQ(answer.value("code", 0U), c.code) << answer.dump();
        }
        EXPECT_EQ(control({{"action", "installations"}}).at("installations").size(), c.installations);
        expect_nothing_open();
    }
}

TEST_F(MachineActions, ScriptedDriverAnswersReachTheHost) {
    struct Case {
        const char* name;
        json script;
        std::uint32_t code; // of the first "initialize"
    };
    const Case cases[] = {
        {"the driver cannot be opened", {{"action", "driver_fault"}, {"request", "open"}, {"error", 5}}, 5},
        {"the second open fails",
         {{"action", "driver_fault"}, {"request", "open"}, {"error", 1450}, {"mode", "nth"}, {"nth", 2}},
         1450},
        {"the context cannot be created",
         {{"action", "driver_fault"}, {"request", "create_context"}, {"error", 1450}},
         1450},
        {"a short version reply",
         {{"action", "driver_reply"}, {"request", "interface_version"}, {"bytes", {1, 0}}},
         ERROR_REVISION_MISMATCH},
        {"a reply that claims more than it wrote",
         {{"action", "driver_reply"},
          {"request", "capabilities"},
          {"bytes", json::array()},
          {"returned", 4096}},
         ERROR_REVISION_MISMATCH},
        {"a device list cut short",
         {{"action", "driver_reply"}, {"request", "create_context"}, {"bytes", {1, 0, 0}}, {"mode", "once"}},
         ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_machine();
        control(c.script);
        const HandleLeakCheck handles;
        EXPECT_EQ(call("initialize").value("code", 0U), c.code);
        // A fault that fired once is used up: the next creation works.
        EXPECT_EQ(call("initialize").at("ok"), true);
        EXPECT_EQ(call("close").at("ok"), true);
    }
}

TEST_F(MachineActions, TheNthSendFailsAndAPartialSendIsReported) {
    control({{"action", "add_device"}, {"family", 1}, {"source_id", 5}, {"instance_key", 50}});
    ASSERT_EQ(call("initialize").at("ok"), true);
    const json stroke{{"code", 30}, {"information", 0}, {"state", 0}};
    const json strokes{stroke, stroke, stroke};
    control({{"action", "driver_fault"},
             {"request", "send_keyboard"},
             {"error", 1450},
             {"mode", "nth"},
             {"nth", 2}});
    EXPECT_EQ(call("send", {{"device", 1}, {"strokes", strokes}}).at("result"), (json{{"accepted", 3}}));
    EXPECT_EQ(call("send", {{"device", 1}, {"strokes", strokes}}).at("result"), (json{{"accepted", 0}}));
    EXPECT_EQ(call("last_error").at("result").at("code"), 1450);
    control({{"action", "driver_send"}, {"request", "send_keyboard"}, {"accepted", 2}});
    EXPECT_EQ(call("send", {{"device", 1}, {"strokes", strokes}}).at("result"), (json{{"accepted", 2}}));
    EXPECT_EQ(control({{"action", "system_input"}}).at("records").size(), 5U);
}

TEST_F(MachineActions, BadMembersAreRefusedWith87AndChangeNothing) {
    const json keyboard = {{"action", "pnp_device"}, {"class", "keyboard"}, {"instance_id", "HID\\A\\1"}};
    const auto with = [&](const json& members) {
        json request = keyboard;
        request.update(members);
        return request;
    };
    const std::string must_read_version = "Member version must read a.b.c.d";
    const std::string must_read_date = "Member date must read YYYY-MM-DD";
    const std::string instance_id_size = "Member instance_id must hold 1 to 199 characters, without NUL";
    struct Case {
        json request;
        std::string message;
    };
    const Case cases[] = {
        {{{"action", "pnp_device"}, {"instance_id", "HID\\A\\1"}}, "Expected string member class"},
        {{{"action", "pnp_device"}, {"class", "hidclass"}, {"instance_id", "HID\\A\\1"}},
         R"(Member class must be "keyboard" or "mouse")"},
        {{{"action", "pnp_device"}, {"class", "keyboard"}}, "Expected string member instance_id"},
        {{{"action", "pnp_device"}, {"class", "keyboard"}, {"instance_id", ""}}, instance_id_size},
        {{{"action", "pnp_device"}, {"class", "keyboard"}, {"instance_id", std::string(200, 'A')}},
         instance_id_size},
        {with({{"hardware_id", "HID\\A"}}), "Unknown member of pnp_device: hardware_id"},
        {with({{"hardware_ids", "HID\\A"}}), "Expected array of strings member hardware_ids"},
        {with({{"hardware_ids", {""}}}), "The texts of member hardware_ids must be non-empty, without NUL"},
        {with({{"service", 1}}), "Expected string member service"},
        {with({{"status", -1}}), "Expected nonnegative integer member status"},
        {with({{"hid", true}}), "Expected object member hid"},
        {with({{"hid", {{"usage", 65536}}}}), "Member out of range: usage"},
        {with({{"hid", {{"usages", 6}}}}), "Unknown member of hid: usages"},
        {with({{"raw_properties", {{{"property", 1}, {"type", 7}, {"data", {256}}}}}}),
         "Expected array of bytes member data"},
        {with({{"raw_properties", {{{"property", 37}, {"type", 7}, {"data", json::array()}}}}}),
         "Member property must be an SPDRP_ code below 0x25"},
        {{{"action", "class_filters"}, {"class", "keyboard"}}, "Expected member upper or lower"},
        {{{"action", "class_filters"}, {"class", "keyboard"}, {"upper", {"ok"}}, {"lower", {1}}},
         "Expected array of strings member lower"},
        {{{"action", "driver_package"}}, "Expected string member class"},
        {{{"action", "driver_package"}, {"class", "keyboard"}, {"version", "1.0.0"}}, must_read_version},
        {{{"action", "driver_package"}, {"class", "keyboard"}, {"version", "1.0.0.65536"}},
         must_read_version},
        {{{"action", "driver_package"}, {"class", "keyboard"}, {"version", "1.0.0.x"}}, must_read_version},
        {{{"action", "driver_package"}, {"class", "keyboard"}, {"date", "2024-13-01"}}, must_read_date},
        {{{"action", "driver_package"}, {"class", "keyboard"}, {"date", "2024-1-011"}}, must_read_date},
        {{{"action", "driver_package"}, {"class", "keyboard"}, {"need_reboot", 1}},
         "Expected boolean member need_reboot"},
        {{{"action", "driver_package"}, {"class", "keyboard"}, {"install_error", 4294967296}},
         "Member out of range: install_error"},
        {{{"action", "restart_mark"}, {"value", -1}}, "Expected nonnegative integer member value"},
        {{{"action", "restart_mark"}, {"present", false}, {"value", 1}},
         "Member value needs the mark present"},
        {{{"action", "restart_mark"}, {"required", 1}}, "Unknown member of restart_mark: required"},
        {{{"action", "pnp_devices"}, {"class", "keyboard"}}, "Unknown member of pnp_devices: class"},
        {{{"action", "driver_fault"}, {"request", "read_everything"}, {"error", 5}},
         "Unknown driver request: read_everything"},
        {{{"action", "driver_fault"}, {"request", "open"}}, "Expected nonnegative integer member error"},
        {{{"action", "driver_fault"}, {"request", "open"}, {"error", 0}}, "Member error must not be 0"},
        {{{"action", "driver_fault"}, {"request", "open"}, {"error", 5}, {"mode", "twice"}},
         R"(mode must be "once", "nth" or "always")"},
        {{{"action", "driver_fault"}, {"request", "open"}, {"error", 5}, {"mode", "nth"}, {"nth", 0}},
         "nth must be a positive 32-bit count"},
        {{{"action", "driver_fault"}, {"request", "open"}, {"error", 5}, {"nth", 2}},
         R"(Member nth needs mode "nth")"},
        {{{"action", "driver_reply"}, {"request", "open"}, {"bytes", json::array()}},
         "Unknown driver request: open"},
        {{{"action", "driver_reply"}, {"request", "capabilities"}, {"bytes", {1, 300}}},
         "Expected array of bytes member bytes"},
        {{{"action", "driver_reply"}, {"request", "capabilities"}}, "Expected array of bytes member bytes"},
        {{{"action", "driver_send"}, {"request", "read_mouse"}, {"accepted", 1}},
         R"(Member request must be "send_keyboard" or "send_mouse")"},
        {{{"action", "driver_send"}, {"request", "send_mouse"}},
         "Expected nonnegative integer member accepted"},
        {{{"action", "fault"}, {"function", "SetEvent"}, {"error", 31}, {"nth", 2}},
         R"(Member nth needs mode "nth")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim_control(c.request), (json{{"code", 87}, {"message", c.message}, {"ok", false}}))
            << c.request.dump();
    }
    // Nothing of the refused requests took effect: an empty machine, and the driver behaves.
    EXPECT_TRUE(control({{"action", "pnp_devices"}}).at("devices").empty());
    EXPECT_EQ(control({{"action", "restart_mark"}}).at("present"), false);
    EXPECT_EQ(call("initialize").at("ok"), true);
}

TEST_F(MachineActions, AnInstanceIdIsAddedOnce) {
    add(hid_device("keyboard", "0001"));
    json again = hid_device("mouse", "0001");
    again["instance_id"] = "hid\\vid_1209&pid_0001&mi_00\\7&2a8d3c1&0&0001";
    EXPECT_EQ(sim_control(again).value("code", 0), 183);
    EXPECT_EQ(control({{"action", "pnp_devices"}}).at("devices").size(), 1U);
}

} // namespace
} // namespace quarrow::test
