// The pending-restart mark read and honoured by whole passes, written through the registry functions
// themselves: the same cases hold on the simulated machine and on Windows (Wine's registry).

#include "platform/owners.hpp"
#include "setup/pass.hpp"
#include "support/driver_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::setup {
namespace {

const WCHAR* const parent_key = WIDE("SOFTWARE\\QuarrowKeyboardMouse");
const WCHAR* const mark_key = WIDE("SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart");

// Removes the mark and, when nothing else lives below it, its parent key.
void remove_mark() {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, mark_key, KEY_WOW64_64KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, parent_key, KEY_WOW64_64KEY, 0);
}

class PendingRestart : public ::testing::Test {
protected:
    void SetUp() override {
        remove_mark();
        if (!is_administrator()) {
            // Without the Administrators group nothing is read: the pass stops at once.
            EXPECT_EQ(initialize_all_devices().error, ERROR_ACCESS_DENIED);
            GTEST_SKIP() << "the test does not run as an elevated administrator";
        }
    }

    void TearDown() override { remove_mark(); }

    static void write_mark(DWORD type, const void* data, DWORD size) {
        unique_hkey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, mark_key, 0, nullptr, REG_OPTION_VOLATILE,
                                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), WIDE("Required"), 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

    static DeviceSetupReport pass() {
        const test::HandleLeakCheck handles;
        return initialize_all_devices();
    }

    test::DriverMachine driver;
};

TEST_F(PendingRestart, NoMarkRunsThePass) {
    const DeviceSetupReport report = pass();
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(report.error, 0U);
    EXPECT_FALSE(report.restart_required);
}

TEST_F(PendingRestart, ARequiredRestartStopsEveryPass) {
    const DWORD one = 1;
    write_mark(REG_DWORD, &one, sizeof(one));
    for (int i = 0; i < 2; ++i) {
        const DeviceSetupReport report = pass();
        EXPECT_FALSE(report.succeeded);
        EXPECT_TRUE(report.restart_required);
        EXPECT_EQ(report.error, 0U);
        EXPECT_EQ(report.associated_count + report.already_associated_count + report.skipped_count, 0U);
    }
}

TEST_F(PendingRestart, ZeroRunsThePassNormally) {
    const DWORD zero = 0;
    write_mark(REG_DWORD, &zero, sizeof(zero));
    const DeviceSetupReport report = pass();
    EXPECT_TRUE(report.succeeded);
    EXPECT_FALSE(report.restart_required);
    EXPECT_EQ(report.error, 0U);
}

TEST_F(PendingRestart, AMarkOfAnotherTypeIsUnsupported) {
    const WCHAR text[] = WIDE("1");
    write_mark(REG_SZ, text, sizeof(text));
    const DeviceSetupReport string_mark = pass();
    EXPECT_FALSE(string_mark.succeeded);
    EXPECT_FALSE(string_mark.restart_required);
    EXPECT_EQ(string_mark.error, ERROR_UNSUPPORTED_TYPE);

    const BYTE binary[4] = {1, 0, 0, 0};
    write_mark(REG_BINARY, binary, sizeof(binary));
    EXPECT_EQ(pass().error, ERROR_UNSUPPORTED_TYPE);
}

TEST_F(PendingRestart, ADwordMarkOfAnotherSizeIsReadWithinItsFourBytes) {
    // Longer than a DWORD: the 4-byte read does not hold it, and the pass reports the registry's code.
    const BYTE eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    write_mark(REG_DWORD, eight, sizeof(eight));
    const DeviceSetupReport oversized = pass();
    EXPECT_EQ(oversized.error, ERROR_MORE_DATA);
    EXPECT_FALSE(oversized.restart_required);
    // Shorter: what is stored is the value.
    const BYTE two[2] = {1, 0};
    write_mark(REG_DWORD, two, sizeof(two));
    const DeviceSetupReport short_mark = pass();
    EXPECT_TRUE(short_mark.restart_required);
    EXPECT_EQ(short_mark.error, 0U);
    const BYTE zero[2] = {0, 0};
    write_mark(REG_DWORD, zero, sizeof(zero));
    EXPECT_TRUE(pass().succeeded);
}

TEST_F(PendingRestart, AMarkInThe32BitViewIsNotTheMark) {
    // A 32-bit program would write below WOW6432Node; the library reads the 64-bit view only.
    unique_hkey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, mark_key, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExW(key.get(), WIDE("Required"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one),
                             sizeof(one)),
              ERROR_SUCCESS);
    key.reset();
    const DeviceSetupReport report = pass();
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, mark_key, KEY_WOW64_32KEY, 0);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, parent_key, KEY_WOW64_32KEY, 0);
    EXPECT_TRUE(report.succeeded);
    EXPECT_FALSE(report.restart_required);
}

} // namespace
} // namespace quarrow::setup
