// The simulated machine's control actions of the setup parts: "admin" and what "reset" restores.

#include "setup/pass.hpp"
#include "sim/registry/registry.hpp"
#include "sim/setupapi/machine.hpp"
#include "support/setup_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::setup {
namespace {

TEST(SetupControlActions, AdminDecidesTheAdministratorCheck) {
    test::reset_machine();
    EXPECT_TRUE(is_administrator());
    EXPECT_EQ(test::sim_control({{"action", "admin"}, {"admin", false}}),
              (nlohmann::json{{"ok", true}, {"result", nlohmann::json::object()}}));
    EXPECT_FALSE(is_administrator());
    EXPECT_EQ(initialize_all_devices().error, ERROR_ACCESS_DENIED);
    test::sim_control({{"action", "admin"}, {"admin", true}});
    EXPECT_TRUE(is_administrator());
}

TEST(SetupControlActions, AdminRefusesAMissingOrMistypedMember) {
    for (const nlohmann::json& request :
         {nlohmann::json{{"action", "admin"}}, nlohmann::json{{"action", "admin"}, {"admin", 1}}}) {
        const nlohmann::json answer = test::sim_control(request);
        EXPECT_EQ(answer["ok"], false) << request.dump();
        EXPECT_EQ(answer["code"], 87) << request.dump();
    }
}

TEST(SetupControlActions, ResetGivesAnEmptyRegistryNoDevicesAndAnAdministrator) {
    test::sim_control({{"action", "admin"}, {"admin", false}});
    sim::registry::set_dword(u"SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart", u"Required", 1);
    sim::setupapi::Device keyboard;
    keyboard.instance_id = u"HID\\VID_1209&PID_0001\\1";
    keyboard.class_guid = GUID_DEVCLASS_KEYBOARD;
    sim::setupapi::add_device(keyboard);
    test::reset_machine();
    EXPECT_TRUE(is_administrator());
    EXPECT_FALSE(sim::registry::key_exists(u"SOFTWARE\\QuarrowKeyboardMouse"));
    // What every machine has is still there, and stable.
    EXPECT_TRUE(sim::registry::key_exists(u"SOFTWARE"));
    EXPECT_FALSE(sim::registry::key_is_volatile(u"SOFTWARE"));
    EXPECT_TRUE(sim::registry::key_exists(u"SYSTEM"));
    const unique_devinfo keyboards(
        SetupDiGetClassDevsW(&GUID_DEVCLASS_KEYBOARD, nullptr, nullptr, DIGCF_PRESENT));
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    EXPECT_EQ(SetupDiEnumDeviceInfo(keyboards.get(), 0, &device), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

} // namespace
} // namespace quarrow::setup
