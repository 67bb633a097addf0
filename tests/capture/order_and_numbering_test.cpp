// Arrival order across devices and families, device numbering and hardware IDs, through the JSON
// operations.

#include "capture_machine.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarrow::test {
namespace {

using nlohmann::json;

json key_stroke(int code, int state = 0, int information = 0) {
    return json{{"code", code}, {"information", information}, {"state", state}};
}

class CaptureTest : public testing::Test {
protected:
    CaptureMachine machine;
    JsonSession host;

    void capture_everything() {
        host.result("set_filter", {{"kind", "keyboard"}, {"filter", 0xFFFF}});
        host.result("set_filter", {{"kind", "mouse"}, {"filter", 0xFFFF}});
    }
    int wait() { return host.result("wait", {{"timeout", 0}})["device"].get<int>(); }
    json receive(int device, int limit = 1) {
        return host.result("receive", {{"device", device}, {"limit", limit}})["strokes"];
    }
    std::string hardware_id(int device) {
        return host.result("hardware_id", {{"device", device}})["hardware_id"].get<std::string>();
    }
};

TEST_F(CaptureTest, WaitNamesTheDeviceWhoseStrokeArrivedFirstAcrossFamilies) {
    machine.add_keyboard(1, 10);
    machine.add_keyboard(2, 20);
    machine.add_mouse(3, 30);
    capture_everything();
    // Strokes are numbered as the capture thread takes them from the driver, which reads the keyboards
    // before the mice of one round: settling between families fixes the order.
    machine.mouse(3, 1, 1, 0, 0, 100);
    machine.settle();
    machine.key(2, 40, 0, 101);
    machine.key(1, 41, 0, 102);
    machine.key(2, 42, 0, 103);
    machine.settle();

    EXPECT_EQ(wait(), 11);
    EXPECT_EQ(wait(), 11) << "waiting leaves the stroke queued";
    EXPECT_EQ(receive(11)[0]["information"], 100);
    EXPECT_EQ(wait(), 2);
    EXPECT_EQ(receive(2, 10), (json{key_stroke(40, 0, 101), key_stroke(42, 0, 103)})) << "arrival order";
    EXPECT_EQ(wait(), 1);
    EXPECT_EQ(receive(1, 10), (json{key_stroke(41, 0, 102)}));
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(host.result("wait", {{"timeout", 30}}), (json{{"device", 0}}));
    EXPECT_EQ(host.last_error(), (json{{"code", 0}, {"message", ""}})) << "a timeout is no failure";
}

TEST_F(CaptureTest, ReceiveTakesAtMostItsLimitAndLeavesTheRest) {
    machine.add_keyboard(1, 10);
    capture_everything();
    for (int i = 0; i < 10; ++i) {
        machine.key(1, static_cast<std::uint16_t>(i + 1));
    }
    machine.settle();
    EXPECT_EQ(receive(1, 4).size(), 4U);
    EXPECT_EQ(receive(1).size(), 1U) << "the default limit is 1";
    const json rest = receive(1, 1024);
    ASSERT_EQ(rest.size(), 5U);
    EXPECT_EQ(rest[0]["code"], 6);
    EXPECT_EQ(rest[4]["code"], 10);
    EXPECT_EQ(receive(1, 10), json::array());
    EXPECT_EQ(host.text("receive", {{"device", 5}}), R"({"ok":true,"result":{"device":5,"strokes":[]}})");
}

TEST_F(CaptureTest, DevicesAreNumberedInSnapshotOrderWithTheirHardwareIds) {
    machine.add_keyboard(5, 50, WIDE("HID\\VID_1234&PID_0001"));
    machine.add_keyboard(6, 60, WIDE("HID\\Tastatur \u00c4\u20ac\U0001F600"));
    machine.add_mouse(7, 70);
    host.result("initialize");
    EXPECT_EQ(hardware_id(1), "HID\\VID_1234&PID_0001");
    EXPECT_EQ(hardware_id(2), "HID\\Tastatur \xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(hardware_id(11), "QUARROW\\SOURCE_7");
    EXPECT_EQ(hardware_id(3), "");
    EXPECT_EQ(hardware_id(12), "");
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(CaptureTest, UnpluggedDevicesKeepTheirNumbersAndComeBackToThem) {
    machine.add_keyboard(5, 50);
    machine.add_keyboard(6, 60);
    host.result("initialize");
    ASSERT_TRUE(driver_double::remove_device(5, 50));
    EXPECT_EQ(hardware_id(1), "") << "an unplugged device has no hardware ID";
    EXPECT_EQ(host.result("send", {{"device", 1}, {"strokes", {key_stroke(30)}}}), (json{{"accepted", 0}}));
    EXPECT_EQ(host.last_error(),
              (json{{"code", 1167}, {"message", recorded_windows_failure("Device disconnected", 1167)}}));

    machine.add_keyboard(8, 80);
    EXPECT_EQ(hardware_id(3), "QUARROW\\SOURCE_8") << "a new keyboard gets the next free number";
    machine.add_keyboard(5, 50);
    EXPECT_EQ(hardware_id(1), "QUARROW\\SOURCE_5") << "the same device gets its number back";
    ASSERT_TRUE(driver_double::remove_device(6, 60));
    machine.add_keyboard(6, 61);
    EXPECT_EQ(hardware_id(2), "");
    EXPECT_EQ(hardware_id(4), "QUARROW\\SOURCE_6") << "another instance key is another device";

    EXPECT_EQ(host.result("send", {{"device", 1}, {"strokes", {key_stroke(30), key_stroke(30, 1)}}}),
              (json{{"accepted", 2}}));
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 2U);
    EXPECT_EQ(system[0].keyboard.source_id, 5U);
}

// The device snapshots and injections the driver saw since the last clear_requests, in order.
std::vector<DWORD> snapshots_and_sends() {
    std::vector<DWORD> codes;
    for (const auto& request : driver_double::requests()) {
        if (request.code == driver::IOCTL_GET_DEVICE_SNAPSHOT ||
            request.code == driver::IOCTL_SEND_KEYBOARD) {
            codes.push_back(request.code);
        }
    }
    return codes;
}

TEST_F(CaptureTest, InputFromAnUnknownSourceFindsItsNewNumber) {
    machine.add_keyboard(5, 50);
    capture_everything();
    machine.add_keyboard(6, 60);
    driver_double::clear_requests();
    machine.key(5, 32); // known: no snapshot
    machine.key(6, 33);
    machine.key(99, 34); // no device with this source id: handed on
    machine.settle();
    EXPECT_EQ(wait(), 1);
    EXPECT_EQ(receive(1), (json{key_stroke(32)}));
    EXPECT_EQ(wait(), 2);
    EXPECT_EQ(receive(2), (json{key_stroke(33)}));
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 1U);
    EXPECT_EQ(system[0].keyboard.source_id, 99U);
    // Each record of an unknown source costs exactly one snapshot, taken before it is queued or forwarded.
    EXPECT_EQ(snapshots_and_sends(),
              (std::vector<DWORD>{driver::IOCTL_GET_DEVICE_SNAPSHOT, driver::IOCTL_GET_DEVICE_SNAPSHOT,
                                  driver::IOCTL_SEND_KEYBOARD}));
}

TEST_F(CaptureTest, DevicesOfOtherFamiliesTakeNoNumber) {
    driver_double::ListedDevice gamepad;
    gamepad.family = 3;
    gamepad.source_id = 4;
    gamepad.instance_key = 40;
    gamepad.hardware_id = WIDE("HID\\GAMEPAD");
    driver_double::add_device(gamepad);
    machine.add_keyboard(5, 50, WIDE("HID\\KEYBOARD"));
    machine.add_mouse(6, 60, WIDE("HID\\MOUSE"));
    capture_everything();
    EXPECT_EQ(hardware_id(1), "HID\\KEYBOARD");
    EXPECT_EQ(hardware_id(11), "HID\\MOUSE");
    for (int device = 1; device <= 20; ++device) {
        if (device != 1 && device != 11) {
            EXPECT_EQ(hardware_id(device), "") << device;
        }
    }
    // Input carrying its source id finds no device of the family and reaches the system.
    machine.key(4, 30);
    machine.mouse(4, 1, 1);
    machine.settle();
    EXPECT_EQ(wait(), 0);
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 2U);
    EXPECT_EQ(system[0].keyboard.source_id, 4U);
    EXPECT_EQ(system[1].mouse.source_id, 4U);
}

TEST_F(CaptureTest, TheEleventhKeyboardEndsCaptureWith68) {
    for (std::uint32_t i = 1; i <= 10; ++i) {
        machine.add_keyboard(i, i);
    }
    capture_everything();
    machine.add_keyboard(11, 11);
    // Asking for a hardware ID meets the eleventh keyboard: that operation fails, capture goes on.
    EXPECT_EQ(host.result("hardware_id", {{"device", 1}}), (json{{"hardware_id", ""}}));
    const std::string exhausted = "Compatibility IDs exhausted; recreate the context (10 devices per family)";
    EXPECT_EQ(host.last_error(), (json{{"code", 68}, {"message", recorded_windows_failure(exhausted, 68)}}));
    EXPECT_EQ(host.result("get_filter", {{"device", 1}}), (json{{"filter", 0xFFFF}}));

    // Input from it reaches the capture thread, whose refresh ends capture with 68.
    machine.key(11, 30);
    ASSERT_TRUE(eventually([&] {
        host.result("get_filter", {{"device", 1}});
        return host.last_error()["code"] == 68;
    }));
    EXPECT_EQ(host.last_error()["message"],
              recorded_windows_failure("Capture stopped; close/reopen after resolving the error", 68));
}

TEST_F(CaptureTest, SendInjectsStrokesAsInputOfTheDevice) {
    machine.add_keyboard(5, 50);
    machine.add_mouse(6, 60);
    const json mouse_stroke = {{"flags", 1},     {"information", 9}, {"rolling", -120},
                               {"state", 0x400}, {"x", -7},          {"y", 65535}};
    EXPECT_EQ(host.result("send", {{"device", 11}, {"strokes", {mouse_stroke}}}), (json{{"accepted", 1}}));
    EXPECT_EQ(host.result("send", {{"device", 1}, {"strokes", {key_stroke(30, 1, 4)}}}),
              (json{{"accepted", 1}}));
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 2U);
    const driver::MouseInputRecord& mouse = system[0].mouse;
    EXPECT_EQ(mouse.source_id, 6U);
    EXPECT_EQ(mouse.flags, 1);
    EXPECT_EQ(mouse.button_flags, 0x400);
    EXPECT_EQ(static_cast<std::int16_t>(mouse.button_data), -120);
    EXPECT_EQ(mouse.last_x, -7);
    EXPECT_EQ(mouse.last_y, 65535);
    EXPECT_EQ(mouse.extra_information, 9U);
    const driver::KeyboardInputRecord& key = system[1].keyboard;
    EXPECT_EQ(key.source_id, 5U);
    EXPECT_EQ(key.make_code, 30);
    EXPECT_EQ(key.flags, 1);
    EXPECT_EQ(key.extra_information, 4U);
}

TEST_F(CaptureTest, APartialSendAnswersWhatWasAcceptedWithTheDriversError) {
    machine.add_keyboard(5, 50);
    host.result("initialize");
    driver_double::limit_send(driver::IOCTL_SEND_KEYBOARD, 1, driver::status_device_busy);
    const json strokes = {key_stroke(1), key_stroke(2), key_stroke(3)};
    EXPECT_EQ(host.result("send", {{"device", 1}, {"strokes", strokes}}), (json{{"accepted", 1}}));
    EXPECT_EQ(host.last_error(), (json{{"code", 170}, {"message", recorded_text("Quarrow", 170)}}));
}

TEST_F(CaptureTest, ReceivedStrokesCanBeSentOnChanged) {
    machine.add_keyboard(5, 50);
    machine.add_keyboard(6, 60);
    host.result("set_filter", {{"kind", "keyboard"}, {"filter", 0x0003}});
    machine.key(5, 30, 0, 1);
    machine.settle();
    ASSERT_EQ(wait(), 1);
    json strokes = receive(1);
    strokes[0]["code"] = 48;
    EXPECT_EQ(host.result("send", {{"device", 1}, {"strokes", strokes}}), (json{{"accepted", 1}}));
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 1U);
    EXPECT_EQ(system[0].keyboard.make_code, 48);
    EXPECT_EQ(system[0].keyboard.extra_information, 1U);
}

} // namespace
} // namespace quarrow::test
