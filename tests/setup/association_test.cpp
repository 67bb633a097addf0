// The association of keyboards and mice with the HID mapper, through whole setup passes on a built
// machine: which devices are skipped, refused, found associated or associated now, and with which driver.

#include "setup/association.hpp"
#include "setup/pass.hpp"
#include "sim/core/faults.hpp"
#include "sim/registry/registry.hpp"
#include "sim/setupapi/machine.hpp"
#include "support/setup_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quarrow::setup {
namespace {

using sim::setupapi::driver_date;
using sim::setupapi::driver_version;
using sim::setupapi::DriverPackage;
using test::DeviceKind;

const wide_string mapper_ownership =
    WIDE("Another Quarrow product owns this mapper; uninstall that product first");
const wide_string stack_ownership =
    WIDE("Another Quarrow product filters this stack; uninstall that product first");

wide_string wide(const std::u16string& text) {
    return wide_string(text.begin(), text.end());
}

class Association : public ::testing::Test {
protected:
    static DeviceSetupReport pass() { return test::pass_leaving_nothing_open(); }

    void TearDown() override { sim::faults::clear(); }

    test::SetupMachine machine;
};

TEST_F(Association, DecisionForOneDevice) {
    struct Case {
        const char* what;
        std::function<DEVINST(test::SetupMachine&)> build;
        std::uint32_t associated, already, skipped, error;
        const wide_string* note;
    };
    const auto hid_keyboard_with_service = [](const char16_t* service) {
        return [service](test::SetupMachine& m) {
            const DEVINST keyboard = m.hid_keyboard();
            m.set_service(keyboard, service);
            return keyboard;
        };
    };
    const Case cases[] = {
        {"PS/2 keyboard", [](test::SetupMachine& m) { return m.ps2_keyboard(); }, 0, 0, 1, 0, nullptr},
        {"HID keyboard of the system's class driver", [](test::SetupMachine& m) { return m.hid_keyboard(); },
         1, 0, 0, 0, nullptr},
        {"HID mouse of the system's class driver", [](test::SetupMachine& m) { return m.hid_mouse(); }, 1, 0,
         0, 0, nullptr},
        {"lower-case HID prefix",
         [](test::SetupMachine& m) {
             const DEVINST keyboard = m.hid_keyboard();
             m.set_property(keyboard, SPDRP_HARDWAREID,
                            sim::setupapi::multi_string_property({u"hid\\vid_1209&pid_9999", u"HID_DEVICE"}));
             return keyboard;
         },
         1, 0, 0, 0, nullptr},
        {"prefix without its backslash",
         [](test::SetupMachine& m) {
             const DEVINST keyboard = m.hid_keyboard();
             m.set_property(keyboard, SPDRP_HARDWAREID,
                            sim::setupapi::multi_string_property({u"HIDX\\1", u"HID\\2"}));
             return keyboard;
         },
         0, 0, 1, 0, nullptr},
        {"gamepad controller owns the keyboard", hid_keyboard_with_service(u"QuarrowGamepadController"), 0, 0,
         1, 32, &mapper_ownership},
        {"older product owns the keyboard", hid_keyboard_with_service(u"quarrow"), 0, 0, 1, 32,
         &mapper_ownership},
        {"already served by the mapper", hid_keyboard_with_service(u"quarrowkeyboardmouse"), 0, 1, 0, 0,
         nullptr},
        {"another vendor's driver", hid_keyboard_with_service(u"vendorkbd"), 0, 0, 1, 0, nullptr},
        {"keyboard served by the mouse class driver", hid_keyboard_with_service(u"mouhid"), 0, 0, 1, 0,
         nullptr},
        {"mouse served by the keyboard class driver",
         [](test::SetupMachine& m) {
             const DEVINST mouse = m.hid_mouse();
             m.set_service(mouse, u"kbdhid");
             return mouse;
         },
         0, 0, 1, 0, nullptr},
        {"foreign upper filter on the device",
         [](test::SetupMachine& m) {
             const DEVINST keyboard = m.hid_keyboard();
             m.set_property(keyboard, SPDRP_UPPERFILTERS,
                            sim::setupapi::multi_string_property({u"QUARROWGAMEPADCONTROLLER"}));
             return keyboard;
         },
         0, 0, 1, 32, &stack_ownership},
        {"foreign lower filter of the class",
         [](test::SetupMachine& m) {
             sim::setupapi::set_class_filters(
                 GUID_DEVCLASS_MOUSE, SPCRP_LOWERFILTERS,
                 sim::setupapi::multi_string_property({u"mouclass", u"Quarrow"}));
             return m.hid_mouse();
         },
         0, 0, 1, 32, &stack_ownership},
        {"own name as a class filter",
         [](test::SetupMachine& m) {
             sim::setupapi::set_class_filters(
                 GUID_DEVCLASS_KEYBOARD, SPCRP_UPPERFILTERS,
                 sim::setupapi::multi_string_property({u"QuarrowKeyboardMouse", u"kbdclass"}));
             return m.hid_keyboard();
         },
         1, 0, 0, 0, nullptr},
        {"already associated, stack filtered by another product",
         [](test::SetupMachine& m) {
             const DEVINST keyboard = m.hid_keyboard();
             m.set_service(keyboard, u"QuarrowKeyboardMouse");
             m.set_property(keyboard, SPDRP_LOWERFILTERS, sim::setupapi::multi_string_property({u"Quarrow"}));
             return keyboard;
         },
         0, 0, 1, 32, &stack_ownership},
        {"no service installed",
         [](test::SetupMachine& m) {
             const DEVINST keyboard = m.hid_keyboard();
             m.remove_property(keyboard, SPDRP_SERVICE);
             return keyboard;
         },
         0, 0, 0, ERROR_INVALID_DATA, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::setupapi::reset();
        machine.add_mapper(DeviceKind::keyboard);
        machine.add_mapper(DeviceKind::mouse);
        const DEVINST device = c.build(machine);
        const DeviceSetupReport report = pass();
        EXPECT_EQ(report.associated_count, c.associated);
        EXPECT_EQ(report.already_associated_count, c.already);
        EXPECT_EQ(report.skipped_count, c.skipped);
        EXPECT_EQ(report.error, c.error);
        EXPECT_EQ(report.succeeded, c.error == 0);
        EXPECT_FALSE(report.restart_required);
        if (c.note != nullptr) {
            ASSERT_EQ(report.notes.size(), 1U);
            EXPECT_EQ(report.notes[0].message, *c.note);
            EXPECT_EQ(report.notes[0].code, 32);
            EXPECT_EQ(report.notes[0].instance_id, wide(machine.instance_id(device)));
        } else {
            EXPECT_TRUE(report.notes.empty());
        }
        EXPECT_EQ(sim::setupapi::installations().size(), c.associated);
        if (c.associated != 0) {
            EXPECT_EQ(machine.service(device), u"QuarrowKeyboardMouse");
        }
        sim::registry::reset();
    }
}

TEST_F(Association, AForeignServiceIsRefusedBeforeAnyFilterIsRead) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.set_service(keyboard, u"QuarrowGamepadController");
    // Reading a filter list would fail the association with this code instead of the refusal.
    sim::faults::inject("SetupDiGetClassRegistryPropertyW", ERROR_ACCESS_DENIED, sim::faults::Mode::always);
    machine.set_property(keyboard, SPDRP_UPPERFILTERS, sim::setupapi::raw_property(REG_SZ, u"x"));
    const DeviceSetupReport report = pass();
    EXPECT_EQ(report.error, 32U);
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_EQ(report.notes[0].message, mapper_ownership);
}

TEST_F(Association, AForeignDeviceFilterStopsTheReadingOfLaterLists) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.set_property(keyboard, SPDRP_UPPERFILTERS,
                         sim::setupapi::multi_string_property({u"quarrowgamepadcontroller"}));
    machine.set_property(keyboard, SPDRP_LOWERFILTERS, sim::setupapi::raw_property(REG_SZ, u"unread"));
    sim::faults::inject("SetupDiGetClassRegistryPropertyW", ERROR_ACCESS_DENIED, sim::faults::Mode::always);
    const DeviceSetupReport report = pass();
    EXPECT_EQ(report.error, 32U);
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_EQ(report.notes[0].message, stack_ownership);
}

TEST_F(Association, TheMapperOwnershipNoteHasAnEmptyIdWhenTheIdCannotBeRead) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.set_service(keyboard, u"Quarrow");
    // The pass reads the ID once while collecting; the association's read is the second.
    sim::faults::inject("SetupDiGetDeviceInstanceIdW", ERROR_INVALID_PARAMETER, sim::faults::Mode::nth, 2);
    const DeviceSetupReport report = pass();
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_TRUE(report.notes[0].instance_id.empty());
    EXPECT_EQ(report.error, 32U);
}

TEST_F(Association, AnInstanceIdThatCannotBeReadIsRecorded) {
    machine.hid_keyboard();
    sim::faults::inject("SetupDiGetDeviceInstanceIdW", ERROR_INVALID_PARAMETER, sim::faults::Mode::nth, 2);
    const DeviceSetupReport report = pass();
    EXPECT_EQ(report.error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(report.associated_count + report.skipped_count, 0U);
}

TEST_F(Association, AProfileMismatchIsSkippedWithANoteButNoFailure) {
    const DEVINST mouse = machine.hid_mouse();
    machine.change_hid(mouse, [](sim::setupapi::HidCollection& h) { h.input_report_length = 5000; });
    machine.add_mapper(DeviceKind::mouse);
    const DeviceSetupReport report = pass();
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(report.skipped_count, 1U);
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_EQ(report.notes[0].message, WIDE("HID input report length exceeds the mapper profile"));
    EXPECT_EQ(report.notes[0].code, 0);
    EXPECT_EQ(machine.service(mouse), u"mouhid");
}

TEST_F(Association, AnUninspectableDeviceIsSkippedWithTheInspectionCode) {
    const DEVINST mouse = machine.hid_mouse();
    machine.change_hid(mouse, [](sim::setupapi::HidCollection& h) { h.present = false; });
    machine.add_mapper(DeviceKind::mouse);
    const DeviceSetupReport report = pass();
    EXPECT_TRUE(report.succeeded);
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_EQ(report.notes[0].message, WIDE("HID profile could not be inspected; association skipped"));
    EXPECT_EQ(report.notes[0].code, static_cast<std::int32_t>(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(sim::setupapi::installations().empty());
}

TEST_F(Association, AnAlreadyAssociatedDeviceMustBeStarted) {
    struct Case {
        const char* what;
        ULONG status;
        ULONG problem;
        bool present;
        std::uint32_t error;
        bool restart;
    };
    const Case cases[] = {
        {"started", DN_DRIVER_LOADED | DN_STARTED, 0, true, 0, false},
        {"disabled", DN_HAS_PROBLEM, CM_PROB_DISABLED, true, ERROR_NOT_READY, false},
        {"not started", DN_DRIVER_LOADED, 0, true, ERROR_NOT_READY, false},
        {"started with a problem", DN_STARTED | DN_HAS_PROBLEM, 10, true, ERROR_NOT_READY, false},
        {"waits for a restart", DN_HAS_PROBLEM, CM_PROB_NEED_RESTART, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::setupapi::reset();
        sim::registry::reset();
        const DEVINST keyboard = machine.hid_keyboard();
        machine.change(keyboard, [&](sim::setupapi::Device& d) {
            d.properties[SPDRP_SERVICE] = sim::setupapi::string_property(u"QuarrowKeyboardMouse");
            d.status = c.status;
            d.problem = c.problem;
        });
        const DeviceSetupReport report = pass();
        EXPECT_EQ(report.already_associated_count, 1U);
        EXPECT_EQ(report.error, c.error);
        EXPECT_EQ(report.restart_required, c.restart);
        EXPECT_EQ(report.succeeded, c.error == 0 && !c.restart);
        EXPECT_EQ(test::restart_mark_value(), c.restart ? std::optional<DWORD>(1) : std::nullopt);
    }
}

TEST_F(Association, AnUnavailableDevnodeStatusIsNotConnected) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.set_service(keyboard, u"QuarrowKeyboardMouse");
    sim::faults::inject("CM_Get_DevNode_Status", CR_NO_SUCH_DEVNODE);
    EXPECT_EQ(pass().error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(Association, ChoosesTheNewestMapperPackage) {
    const DWORDLONG v1 = driver_version(1, 0, 0, 0);
    const DWORDLONG v2 = driver_version(1, 2, 0, 0);
    const FILETIME early = driver_date(2023, 5, 1);
    const FILETIME late = driver_date(2024, 2, 1);
    struct Case {
        const char* what;
        std::vector<DriverPackage> packages;
        std::size_t chosen; // index into packages
    };
    const auto mapper = [](DWORDLONG version, FILETIME date, const char16_t* manufacturer) {
        DriverPackage package = test::SetupMachine::mapper(DeviceKind::keyboard, version, date);
        package.manufacturer = manufacturer;
        return package;
    };
    DriverPackage other_provider = mapper(driver_version(9, 0, 0, 0), late, u"X");
    other_provider.provider = u"QuarrowKeyboardMouse Projects";
    DriverPackage other_description = mapper(driver_version(9, 0, 0, 0), late, u"Y");
    other_description.description = u"QuarrowKeyboardMouse HID Mouse Mapper";
    DriverPackage lower_case = mapper(v1, early, u"lower");
    lower_case.provider = u"quarrowkeyboardmouse project";
    lower_case.description = u"QUARROWKEYBOARDMOUSE HID KEYBOARD MAPPER";
    const Case cases[] = {
        {"higher version wins", {mapper(v1, late, u"a"), mapper(v2, early, u"b")}, 1},
        {"higher version enumerated first", {mapper(v2, early, u"a"), mapper(v1, late, u"b")}, 0},
        {"same version, later date", {mapper(v1, early, u"a"), mapper(v1, late, u"b")}, 1},
        {"same version and date, first enumerated", {mapper(v1, late, u"a"), mapper(v1, late, u"b")}, 0},
        {"other provider and description never",
         {other_provider, mapper(v1, early, u"a"), other_description},
         1},
        {"letter case of provider and description", {lower_case}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::setupapi::reset();
        sim::registry::reset();
        const DEVINST keyboard = machine.hid_keyboard();
        for (const DriverPackage& package : c.packages) {
            machine.add_package(package);
        }
        const DeviceSetupReport report = pass();
        EXPECT_TRUE(report.succeeded);
        EXPECT_EQ(report.associated_count, 1U);
        const auto installed = sim::setupapi::installations();
        ASSERT_EQ(installed.size(), 1U);
        EXPECT_EQ(installed[0].devnode, keyboard);
        EXPECT_EQ(installed[0].package.manufacturer, c.packages[c.chosen].manufacturer);
        EXPECT_EQ(installed[0].flags, DIIDFLAG_NOFINISHINSTALLUI);
    }
}

TEST_F(Association, NoFittingPackageFailsWithNotFoundAndNoNote) {
    DriverPackage inbox;
    inbox.class_guid = GUID_DEVCLASS_KEYBOARD;
    inbox.provider = u"Microsoft";
    inbox.description = u"HID Keyboard Device";
    inbox.service = u"kbdhid";
    machine.add_package(inbox);
    machine.add_mapper(DeviceKind::mouse); // the other kind's mapper does not fit a keyboard
    DriverPackage for_other_device =
        test::SetupMachine::mapper(DeviceKind::keyboard, driver_version(2, 0, 0, 0), {});
    for_other_device.hardware_id = u"HID\\VID_FFFF&PID_FFFF";
    machine.add_package(for_other_device);
    const DEVINST keyboard = machine.hid_keyboard();
    const DeviceSetupReport report = pass();
    EXPECT_EQ(report.error, ERROR_NOT_FOUND);
    EXPECT_TRUE(report.notes.empty());
    EXPECT_EQ(report.associated_count + report.skipped_count, 0U);
    EXPECT_EQ(machine.service(keyboard), u"kbdhid");
}

TEST_F(Association, PreparationAndEnumerationFailuresAreRecorded) {
    for (const char* function : {"SetupDiGetDeviceInstallParamsW", "SetupDiSetDeviceInstallParamsW",
                                 "SetupDiBuildDriverInfoList", "SetupDiEnumDriverInfoW", "DiInstallDevice"}) {
        SCOPED_TRACE(function);
        sim::setupapi::reset();
        machine.hid_keyboard();
        machine.add_mapper(DeviceKind::keyboard);
        sim::faults::inject(function, ERROR_NOT_ENOUGH_MEMORY);
        const DeviceSetupReport report = pass();
        sim::faults::clear();
        EXPECT_EQ(report.error, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(report.associated_count, 0U);
        EXPECT_TRUE(sim::setupapi::installations().empty());
    }
}

TEST_F(Association, InstallsQuietly) {
    machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    ASSERT_TRUE(pass().succeeded);
    const auto installed = sim::setupapi::installations();
    ASSERT_EQ(installed.size(), 1U);
    EXPECT_NE(installed[0].install_flags & DI_QUIETINSTALL, 0U);
}

TEST_F(Association, AnInstallationThatAsksForARestart) {
    struct Case {
        const char* what;
        bool reboot;
        bool restart;
        DWORD install_flags = 0;
    };
    const Case cases[] = {{"reboot flag", true, false},
                          {"DI_NEEDRESTART", false, true},
                          {"DI_NEEDREBOOT", false, false, DI_NEEDREBOOT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::setupapi::reset();
        sim::registry::reset();
        const DEVINST keyboard = machine.hid_keyboard();
        DriverPackage package =
            test::SetupMachine::mapper(DeviceKind::keyboard, driver_version(1, 0, 0, 0), {});
        package.need_reboot = c.reboot;
        package.need_restart = c.restart;
        package.install_flags = c.install_flags;
        machine.add_package(package);
        // Testing the started state would record this code.
        sim::faults::inject("CM_Get_DevNode_Status", CR_NO_SUCH_DEVNODE, sim::faults::Mode::always);
        const DeviceSetupReport report = pass();
        sim::faults::clear();
        EXPECT_EQ(report.associated_count, 1U);
        EXPECT_TRUE(report.restart_required);
        EXPECT_EQ(report.error, 0U);
        EXPECT_FALSE(report.succeeded);
        EXPECT_EQ(machine.service(keyboard), u"QuarrowKeyboardMouse");
        EXPECT_EQ(test::restart_mark_value(), std::optional<DWORD>(1));
    }
}

TEST_F(Association, AChangeWhileTheDriverIsChosenLeavesTheDeviceAlone) {
    struct Case {
        const char* what;
        DWORD property;
        sim::setupapi::Property value;
    };
    const Case cases[] = {
        {"service", SPDRP_SERVICE, sim::setupapi::string_property(u"vendorkbd")},
        {"hardware ID", SPDRP_HARDWAREID, sim::setupapi::multi_string_property({u"HID\\VID_1209&PID_7777"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::setupapi::reset();
        const DEVINST keyboard = machine.hid_keyboard();
        machine.add_mapper(DeviceKind::keyboard);
        sim::setupapi::on_call("SetupDiEnumDriverInfoW",
                               [&] { machine.set_property(keyboard, c.property, c.value); });
        const DeviceSetupReport report = pass();
        EXPECT_TRUE(report.succeeded);
        EXPECT_EQ(report.skipped_count, 1U);
        EXPECT_EQ(report.associated_count, 0U);
        ASSERT_EQ(report.notes.size(), 1U);
        EXPECT_EQ(report.notes[0].message, WIDE("Mapper identity/service changed before association"));
        EXPECT_EQ(report.notes[0].code, static_cast<std::int32_t>(ERROR_RETRY));
        EXPECT_TRUE(sim::setupapi::installations().empty());
    }
}

TEST_F(Association, AnAssociatedDeviceThatDoesNotStartFailsThePass) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    sim::setupapi::on_call("CM_Get_DevNode_Status", [&] {
        machine.change(keyboard, [](sim::setupapi::Device& d) {
            d.status = DN_HAS_PROBLEM;
            d.problem = 10;
        });
    });
    const DeviceSetupReport report = pass();
    EXPECT_EQ(report.associated_count, 1U);
    EXPECT_EQ(report.error, ERROR_NOT_READY);
}

TEST(ReadDeviceProperty, GivesTheFirstTextAndNeverReadsPastTheData) {
    test::SetupMachine machine;
    struct Case {
        const char* what;
        sim::setupapi::Property value;
        std::u16string expected;
    };
    const Case cases[] = {
        {"multi-string", sim::setupapi::multi_string_property({u"HID\\A", u"HID\\B"}), u"HID\\A"},
        {"unterminated", sim::setupapi::raw_property(REG_SZ, u"HID\\C"), u"HID\\C"},
        {"odd size: the last byte is read into a zeroed unit",
         sim::setupapi::Property{REG_BINARY, {'H', 0, 'I', 0, 'D'}}, u"HID"},
        {"empty", sim::setupapi::Property{REG_SZ, {}}, u""},
        {"another type", sim::setupapi::Property{REG_DWORD, {'A', 0, 0, 0}}, u"A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DEVINST keyboard = machine.hid_keyboard();
        machine.set_property(keyboard, SPDRP_HARDWAREID, c.value);
        test::OpenedDevice device(machine.instance_id(keyboard));
        const wide_string text =
            test::succeeded(read_device_property(device.set.get(), device.data, SPDRP_HARDWAREID));
        EXPECT_EQ(text, wide(c.expected));
    }
}

TEST(ReadDeviceProperty, AMissingPropertyRaisesInvalidData) {
    test::SetupMachine machine;
    const DEVINST keyboard = machine.hid_keyboard();
    machine.remove_property(keyboard, SPDRP_SERVICE);
    test::OpenedDevice device(machine.instance_id(keyboard));
    test::expect_windows_failure(
        [&] { return read_device_property(device.set.get(), device.data, SPDRP_SERVICE); },
        ERROR_INVALID_DATA, "Read device property");
    sim::faults::inject("SetupDiGetDeviceRegistryPropertyW", ERROR_ACCESS_DENIED, sim::faults::Mode::nth, 2);
    test::expect_windows_failure(
        [&] { return read_device_property(device.set.get(), device.data, SPDRP_HARDWAREID); },
        ERROR_ACCESS_DENIED, "Read device property");
    sim::faults::clear();
}

} // namespace
} // namespace quarrow::setup
