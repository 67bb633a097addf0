// The whole pass against Windows itself (under Wine: its SetupAPI, registry and security), on a machine
// without the QuarrowKeyboardMouse driver.

#include "setup/pass.hpp"
#include "support/driver_machine.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::setup {
namespace {

TEST(WindowsPass, RunsToTheDriverQueryOnAMachineWithoutTheDriver) {
    const test::SystemDriver no_driver;
    const bool administrator = is_administrator();
    ::testing::Test::RecordProperty("administrator", administrator ? "yes" : "no");
    const test::HandleLeakCheck handles;
    const DeviceSetupReport report = initialize_all_devices();
    EXPECT_FALSE(report.succeeded);
    EXPECT_FALSE(report.restart_required);
    if (!administrator) {
        EXPECT_EQ(report.error, ERROR_ACCESS_DENIED);
        EXPECT_EQ(report.associated_count + report.already_associated_count + report.skipped_count, 0U);
        return;
    }
    // The administrator check, the named mutex, the registry read and the enumeration of both classes
    // passed; then opening \\.\QuarrowKeyboardMouse failed.
    EXPECT_EQ(report.error, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(report.associated_count, 0U);
    EXPECT_TRUE(report.notes.empty());
}

TEST(WindowsPass, TheAdministratorCheckAgreesWithTheToken) {
    // Whatever Wine decides, the answer is stable and the identifier is released each time.
    const test::HandleLeakCheck handles;
    const bool first = is_administrator();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(is_administrator(), first);
    }
}

} // namespace
} // namespace quarrow::setup
