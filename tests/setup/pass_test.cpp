// Whole device setup passes on the simulated machine: the administrator check, the exclusion of other
// passes, the pending-restart mark, the visit of every device and the driver's version query.

#include "driver_double/scripting.hpp"
#include "setup/pass.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/kernel.hpp"
#include "sim/registry/registry.hpp"
#include "sim/security/security.hpp"
#include "support/peer.hpp"
#include "support/setup_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace quarrow::setup {
namespace {

using test::DeviceKind;

constexpr std::u16string_view mark_key = u"SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart";

class Pass : public ::testing::Test {
protected:
    static DeviceSetupReport pass() { return test::pass_leaving_nothing_open(); }

    // Counts calls of these functions from now on (a rule that never fires).
    static void count_calls(std::initializer_list<const char*> functions) {
        for (const char* function : functions) {
            sim::faults::inject(function, ERROR_GEN_FAILURE, sim::faults::Mode::nth, 1000000);
        }
    }

    void TearDown() override {
        sim::faults::clear();
        sim::kernel::set_time_scale(1.0);
    }

    test::SetupMachine machine;
};

void expect_clean(const DeviceSetupReport& report) {
    EXPECT_TRUE(report.succeeded);
    EXPECT_FALSE(report.restart_required);
    EXPECT_EQ(report.error, 0U);
}

TEST_F(Pass, AnEmptyMachineGoesStraightToTheDriver) {
    const DeviceSetupReport report = pass();
    expect_clean(report);
    EXPECT_EQ(report.associated_count + report.already_associated_count + report.skipped_count, 0U);
    EXPECT_TRUE(report.notes.empty());
}

TEST_F(Pass, AssociatesAMachineOfSeveralDevices) {
    const DEVINST keyboard1 = machine.hid_keyboard();
    const DEVINST keyboard2 = machine.hid_keyboard();
    machine.ps2_keyboard();
    const DEVINST mouse = machine.hid_mouse();
    machine.add_mapper(DeviceKind::keyboard, sim::setupapi::driver_version(1, 0, 0, 0));
    machine.add_mapper(DeviceKind::keyboard, sim::setupapi::driver_version(1, 1, 0, 0));
    machine.add_mapper(DeviceKind::mouse);
    const DeviceSetupReport first = pass();
    expect_clean(first);
    EXPECT_EQ(first.associated_count, 3U);
    EXPECT_EQ(first.skipped_count, 1U);
    for (const DEVINST device : {keyboard1, keyboard2, mouse}) {
        EXPECT_EQ(machine.service(device), u"QuarrowKeyboardMouse");
    }
    // The next pass finds them served by the mapper.
    const DeviceSetupReport second = pass();
    expect_clean(second);
    EXPECT_EQ(second.associated_count, 0U);
    EXPECT_EQ(second.already_associated_count, 3U);
    EXPECT_EQ(sim::setupapi::installations().size(), 3U);
}

TEST_F(Pass, AMouseOfTheGamepadControllerFailsThePassButTheKeyboardsAreAssociated) {
    const DEVINST keyboard1 = machine.hid_keyboard();
    const DEVINST keyboard2 = machine.hid_keyboard();
    machine.ps2_keyboard();
    const DEVINST mouse = machine.hid_mouse();
    machine.set_service(mouse, u"QuarrowGamepadController");
    machine.add_mapper(DeviceKind::keyboard, sim::setupapi::driver_version(2, 1, 0, 0));
    machine.add_mapper(DeviceKind::keyboard, sim::setupapi::driver_version(2, 0, 5, 0));
    const DeviceSetupReport report = pass();
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.error, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(report.associated_count, 2U);
    EXPECT_EQ(report.skipped_count, 2U);
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_EQ(report.notes[0].message,
              WIDE("Another Quarrow product owns this mapper; uninstall that product first"));
    const auto installed = sim::setupapi::installations();
    ASSERT_EQ(installed.size(), 2U);
    EXPECT_EQ(installed[0].devnode, keyboard1);
    EXPECT_EQ(installed[1].devnode, keyboard2);
    for (const auto& installation : installed) {
        EXPECT_EQ(installation.package.version, sim::setupapi::driver_version(2, 1, 0, 0));
    }
    EXPECT_EQ(machine.service(mouse), u"QuarrowGamepadController");
}

TEST_F(Pass, TheFirstFailureIsReportedAndEveryDeviceIsVisited) {
    const DEVINST refused = machine.hid_keyboard();
    machine.set_service(refused, u"QuarrowGamepadController");
    const DEVINST keyboard = machine.hid_keyboard();
    const DEVINST unserved = machine.hid_keyboard();
    machine.remove_property(unserved, SPDRP_SERVICE);
    const DEVINST mouse = machine.hid_mouse();
    machine.add_mapper(DeviceKind::keyboard);
    machine.add_mapper(DeviceKind::mouse);
    const DeviceSetupReport report = pass();
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.error, 32U);
    EXPECT_EQ(report.associated_count, 2U);
    EXPECT_EQ(report.skipped_count, 1U);
    ASSERT_EQ(report.notes.size(), 1U);
    EXPECT_EQ(machine.service(keyboard), u"QuarrowKeyboardMouse");
    EXPECT_EQ(machine.service(mouse), u"QuarrowKeyboardMouse");
    EXPECT_EQ(machine.service(refused), u"QuarrowGamepadController");
}

TEST_F(Pass, ATextComparisonThatFailsIsAFailureNotADifference) {
    // Every comparison of the pass in turn: a foreign product's name, the device's service, the mapper's
    // provider and description, the examined device's instance ID.
    const DEVINST keyboard = machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    unsigned nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE(nth);
        sim::faults::inject("CompareStringOrdinal", 1117, sim::faults::Mode::nth, nth);
        const DeviceSetupReport report = pass();
        if (sim::faults::pending("CompareStringOrdinal")) {
            break;
        }
        sim::faults::clear();
        const bool noted = report.notes.size() == 1 && report.notes[0].code == 1117;
        EXPECT_TRUE(noted || (!report.succeeded && report.error == 1117U)) << report.error;
        EXPECT_EQ(report.associated_count, 0U);
        EXPECT_EQ(machine.service(keyboard), u"kbdhid");
    }
    sim::faults::clear();
    EXPECT_GT(nth, 4U);
    expect_clean(pass());
    EXPECT_EQ(machine.service(keyboard), u"QuarrowKeyboardMouse");
}

TEST_F(Pass, WithoutAdministratorRightsNothingIsTouched) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    sim::registry::set_dword(mark_key, u"Required", 1);
    sim::security::set_administrator(false);
    count_calls({"CreateMutexW", "RegGetValueW", "SetupDiGetClassDevsW", "SetupDiCreateDeviceInfoList",
                 "CreateFileW"});
    const DeviceSetupReport report = pass();
    EXPECT_FALSE(report.succeeded);
    EXPECT_FALSE(report.restart_required);
    EXPECT_EQ(report.error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(report.associated_count + report.already_associated_count + report.skipped_count, 0U);
    EXPECT_TRUE(report.notes.empty());
    for (const char* function : {"CreateMutexW", "RegGetValueW", "SetupDiGetClassDevsW",
                                 "SetupDiCreateDeviceInfoList", "CreateFileW"}) {
        EXPECT_EQ(sim::faults::calls(function), 0U) << function;
    }
    EXPECT_EQ(machine.service(keyboard), u"kbdhid");
}

TEST_F(Pass, AFailedAdministratorCheckCountsAsNoRights) {
    for (const char* function : {"AllocateAndInitializeSid", "CheckTokenMembership"}) {
        sim::faults::inject(function, ERROR_NOT_ENOUGH_MEMORY);
        EXPECT_EQ(pass().error, ERROR_ACCESS_DENIED) << function;
        sim::faults::clear();
    }
    EXPECT_TRUE(is_administrator());
}

TEST_F(Pass, APendingRestartStopsEveryPassUntilWindowsRestarts) {
    machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    sim::registry::create_key(mark_key, true);
    sim::registry::set_dword(mark_key, u"Required", 1);
    driver_double::set_installed(false);
    count_calls({"SetupDiGetClassDevsW"});
    for (int i = 0; i < 2; ++i) {
        const DeviceSetupReport report = pass();
        EXPECT_FALSE(report.succeeded);
        EXPECT_TRUE(report.restart_required);
        EXPECT_EQ(report.error, 0U);
        EXPECT_EQ(report.associated_count, 0U);
    }
    EXPECT_EQ(sim::faults::calls("SetupDiGetClassDevsW"), 0U);
    test::SetupMachine::restart_windows();
    driver_double::set_installed(true);
    const DeviceSetupReport after = pass();
    expect_clean(after);
    EXPECT_EQ(after.associated_count, 1U);
}

TEST_F(Pass, ThePendingRestartValue) {
    struct Case {
        const char* what;
        DWORD type;
        std::vector<BYTE> data;
        std::uint32_t error;
        bool restart;
    };
    const Case cases[] = {
        {"zero", REG_DWORD, {0, 0, 0, 0}, 0, false},
        {"any non-zero value", REG_DWORD, {0, 0, 0, 0x80}, 0, true},
        {"a string", REG_SZ, {'1', 0, 0, 0}, ERROR_UNSUPPORTED_TYPE, false},
        {"a multi-string", REG_MULTI_SZ, {'1', 0, 0, 0, 0, 0}, ERROR_UNSUPPORTED_TYPE, false},
        {"binary data", REG_BINARY, {1, 0, 0, 0}, ERROR_UNSUPPORTED_TYPE, false},
        {"a QWORD", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, ERROR_UNSUPPORTED_TYPE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::registry::reset();
        sim::registry::set_value(mark_key, u"Required", c.type, c.data);
        const DeviceSetupReport report = pass();
        EXPECT_EQ(report.error, c.error);
        EXPECT_EQ(report.restart_required, c.restart);
        EXPECT_EQ(report.succeeded, c.error == 0 && !c.restart);
    }
}

TEST_F(Pass, AnUnreadableMarkOtherThanAbsentStopsThePass) {
    machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    count_calls({"SetupDiGetClassDevsW"});
    sim::faults::inject("RegGetValueW", ERROR_ACCESS_DENIED);
    const DeviceSetupReport report = pass();
    EXPECT_EQ(report.error, ERROR_ACCESS_DENIED);
    EXPECT_EQ(sim::faults::calls("SetupDiGetClassDevsW"), 0U);
    // An absent key (or path) means that no restart is pending.
    for (const DWORD absent : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}) {
        sim::faults::inject("RegGetValueW", absent);
        EXPECT_EQ(pass().error, 0U) << absent;
    }
}

TEST_F(Pass, AnAssociationThatAsksForARestartWritesTheVolatileMark) {
    machine.hid_keyboard();
    sim::setupapi::DriverPackage package =
        test::SetupMachine::mapper(DeviceKind::keyboard, sim::setupapi::driver_version(1, 0, 0, 0), {});
    package.need_reboot = true;
    machine.add_package(package);
    machine.hid_mouse();
    machine.add_mapper(DeviceKind::mouse);
    driver_double::set_installed(false); // asking the driver would fail the pass with 2
    const DeviceSetupReport report = pass();
    EXPECT_FALSE(report.succeeded);
    EXPECT_TRUE(report.restart_required);
    EXPECT_EQ(report.error, 0U);
    EXPECT_EQ(report.associated_count, 2U);
    EXPECT_TRUE(sim::registry::key_is_volatile(mark_key));
    EXPECT_EQ(test::restart_mark_value(), std::optional<DWORD>(1));
    const auto creates = sim::registry::create_calls();
    ASSERT_EQ(creates.size(), 1U);
    EXPECT_EQ(creates[0].options, REG_OPTION_VOLATILE);
    EXPECT_EQ(creates[0].access, KEY_SET_VALUE | KEY_WOW64_64KEY);
    // Windows restarts: the mark is gone and the devices are associated.
    test::SetupMachine::restart_windows();
    EXPECT_FALSE(test::restart_mark_exists());
    EXPECT_FALSE(sim::registry::key_exists(u"SOFTWARE\\QuarrowKeyboardMouse")); // created volatile with it
    EXPECT_TRUE(sim::registry::key_exists(u"SOFTWARE"));
    driver_double::set_installed(true);
    const DeviceSetupReport after = pass();
    expect_clean(after);
    EXPECT_EQ(after.already_associated_count, 2U);
}

TEST_F(Pass, AMarkThatCannotBeWrittenIsRecorded) {
    for (const char* function : {"RegCreateKeyExW", "RegSetValueExW"}) {
        SCOPED_TRACE(function);
        sim::setupapi::reset();
        sim::registry::reset();
        const DEVINST keyboard = machine.hid_keyboard();
        machine.set_service(keyboard, u"QuarrowKeyboardMouse");
        machine.change(keyboard, [](sim::setupapi::Device& d) {
            d.status = DN_HAS_PROBLEM;
            d.problem = CM_PROB_NEED_RESTART;
        });
        sim::faults::inject(function, ERROR_ACCESS_DENIED);
        const DeviceSetupReport report = pass();
        sim::faults::clear();
        EXPECT_TRUE(report.restart_required);
        EXPECT_EQ(report.error, ERROR_ACCESS_DENIED);
    }
}

TEST_F(Pass, TheDriverAnswersLast) {
    machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    driver_double::set_installed(false);
    const DeviceSetupReport missing = pass();
    EXPECT_EQ(missing.error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.associated_count, 1U);
    EXPECT_FALSE(missing.succeeded);

    driver_double::set_installed(true);
    std::vector<std::uint8_t> version(64, 0);
    version[0] = 3;
    driver_double::set_version_reply(version);
    const DeviceSetupReport mismatch = pass();
    EXPECT_EQ(mismatch.error, ERROR_REVISION_MISMATCH);
    EXPECT_EQ(mismatch.already_associated_count, 1U);
}

TEST_F(Pass, TheDriverIsNotAskedAfterAFailure) {
    const DEVINST keyboard = machine.hid_keyboard();
    machine.set_service(keyboard, u"Quarrow");
    count_calls({"CreateFileW"});
    EXPECT_EQ(pass().error, 32U);
    EXPECT_EQ(sim::faults::calls("CreateFileW"), 0U);
}

TEST_F(Pass, CollectionFailuresAreRecordedAndTheOtherDevicesVisited) {
    struct Case {
        const char* what;
        const char* function;
        unsigned nth;
        DWORD error;
        std::uint32_t associated; // of two keyboards and one mouse
    };
    const Case cases[] = {
        {"keyboard class cannot be enumerated", "SetupDiGetClassDevsW", 1, ERROR_NOT_ENOUGH_MEMORY, 1},
        {"mouse class cannot be enumerated", "SetupDiGetClassDevsW", 2, ERROR_NOT_ENOUGH_MEMORY, 2},
        {"enumeration ends abnormally", "SetupDiEnumDeviceInfo", 2, ERROR_INVALID_HANDLE, 2},
        {"an instance ID cannot be read", "SetupDiGetDeviceInstanceIdW", 1, ERROR_INSUFFICIENT_BUFFER, 2},
        {"a device cannot be opened", "SetupDiOpenDeviceInfoW", 2, ERROR_NO_SUCH_DEVINST, 2},
        {"set creation ends the device loop", "SetupDiCreateDeviceInfoList", 2, ERROR_NOT_ENOUGH_MEMORY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::setupapi::reset();
        machine.hid_keyboard();
        machine.hid_keyboard();
        machine.hid_mouse();
        machine.add_mapper(DeviceKind::keyboard);
        machine.add_mapper(DeviceKind::mouse);
        sim::faults::inject(c.function, c.error, sim::faults::Mode::nth, c.nth);
        const DeviceSetupReport report = pass();
        sim::faults::clear();
        EXPECT_EQ(report.error, c.error);
        EXPECT_EQ(report.associated_count, c.associated);
        EXPECT_FALSE(report.succeeded);
    }
}

TEST_F(Pass, AnInstanceIdOf200CharactersIsRefusedAsTooLong) {
    sim::setupapi::Device long_id = machine.device(machine.hid_keyboard());
    sim::setupapi::reset();
    machine.add_mapper(DeviceKind::keyboard);
    long_id.instance_id = u"HID\\" + std::u16string(196, u'A');
    machine.add(long_id);
    sim::setupapi::Device longest = long_id;
    longest.instance_id = u"HID\\" + std::u16string(195, u'B');
    machine.add(longest);
    const DeviceSetupReport report = pass();
    EXPECT_EQ(report.error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(report.associated_count, 1U);
}

TEST_F(Pass, KeyboardsAreVisitedBeforeMice) {
    const DEVINST mouse = machine.hid_mouse();
    machine.set_service(mouse, u"Quarrow");
    const DEVINST keyboard = machine.hid_keyboard();
    machine.set_service(keyboard, u"QuarrowGamepadController");
    const DeviceSetupReport report = pass();
    ASSERT_EQ(report.notes.size(), 2U);
    EXPECT_EQ(std::u16string(report.notes[0].instance_id.begin(), report.notes[0].instance_id.end()),
              machine.instance_id(keyboard));
    EXPECT_EQ(std::u16string(report.notes[1].instance_id.begin(), report.notes[1].instance_id.end()),
              machine.instance_id(mouse));
}

TEST_F(Pass, PassesOfOneProcessRunOneAfterTheOther) {
    machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    DeviceSetupReport reports[4];
    {
        std::vector<std::thread> threads;
        for (auto& report : reports) {
            threads.emplace_back([&report] { report = initialize_all_devices(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    std::uint32_t associated = 0;
    for (const auto& report : reports) {
        expect_clean(report);
        associated += report.associated_count;
    }
    EXPECT_EQ(associated, 1U);
    EXPECT_EQ(sim::setupapi::installations().size(), 1U);
    test::expect_nothing_open();
}

TEST_F(Pass, APassOfThisProcessWaitsForAnotherWithoutTheTimeLimit) {
    machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    sim::kernel::set_time_scale(0.001);
    std::promise<void> first_is_inside;
    // The first pass holds both locks for 60,000 ms of the machine's clock, twice the named mutex's limit.
    sim::setupapi::on_call("SetupDiGetClassDevsW", [&] {
        first_is_inside.set_value();
        Sleep(60000);
    });
    DeviceSetupReport first;
    std::thread first_pass([&] { first = initialize_all_devices(); });
    first_is_inside.get_future().wait();
    const DeviceSetupReport second = initialize_all_devices();
    first_pass.join();
    expect_clean(first);
    EXPECT_EQ(first.associated_count, 1U);
    // The second waited on the process's own lock, not 30,000 ms on the named mutex.
    expect_clean(second);
    EXPECT_EQ(second.already_associated_count, 1U);
    test::expect_nothing_open();
}

TEST_F(Pass, AMutexAbandonedByADeadProcessIsTakenOver) {
    test::Peer peer;
    ASSERT_EQ(peer.send("create Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok 0");
    ASSERT_EQ(peer.send("own Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok 0");
    peer.finish("die");
    expect_clean(pass());
    // And it is released again: a second pass does not wait.
    expect_clean(pass());
}

TEST_F(Pass, AnotherProcessHoldingTheMutexMakesThePassBusy) {
    test::Peer peer;
    ASSERT_EQ(peer.send("create Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok 0");
    ASSERT_EQ(peer.send("own Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok 0");
    machine.hid_keyboard();
    machine.add_mapper(DeviceKind::keyboard);
    count_calls({"RegGetValueW", "SetupDiGetClassDevsW"});
    sim::kernel::set_time_scale(0.001); // the 30,000 ms wait lasts 30 ms
    const ULONGLONG started = GetTickCount64();
    const DeviceSetupReport report = pass();
    // The pass gave up only after waiting the whole 30,000 ms (of the machine's clock).
    EXPECT_GE(GetTickCount64() - started, 29999U);
    EXPECT_EQ(report.error, ERROR_BUSY);
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(sim::faults::calls("RegGetValueW"), 0U);
    EXPECT_EQ(sim::faults::calls("SetupDiGetClassDevsW"), 0U);
    ASSERT_EQ(peer.send("release Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok");
    expect_clean(pass());
}

TEST_F(Pass, MutexFailuresAreReportedWithTheSystemCode) {
    sim::faults::inject("CreateMutexW", ERROR_ACCESS_DENIED);
    EXPECT_EQ(pass().error, ERROR_ACCESS_DENIED);
    sim::faults::inject("WaitForSingleObject", ERROR_INVALID_HANDLE);
    EXPECT_EQ(pass().error, ERROR_INVALID_HANDLE);
    expect_clean(pass());
}

} // namespace
} // namespace quarrow::setup
