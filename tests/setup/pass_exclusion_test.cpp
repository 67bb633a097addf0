// Passes of different processes exclude each other through the machine-wide named mutex; a process that
// died during a pass does not block the next one. Holds on the simulated machine and on Windows.

#include "setup/pass.hpp"
#include "support/driver_machine.hpp"
#include "support/peer.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::setup {
namespace {

TEST(PassExclusion, AMutexAbandonedByADeadProcessIsTakenOver) {
    const test::DriverMachine driver;
    if (!is_administrator()) {
        GTEST_SKIP() << "the test does not run as an elevated administrator";
    }
    {
        test::Peer peer;
        ASSERT_EQ(peer.send("create Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok 0");
        ASSERT_EQ(peer.send("own Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok 0");
        peer.finish("die");
    }
    const test::HandleLeakCheck handles;
    for (int i = 0; i < 2; ++i) {
        const DeviceSetupReport report = initialize_all_devices();
        EXPECT_TRUE(report.succeeded) << "pass " << i << " error " << report.error;
        EXPECT_EQ(report.error, 0U);
    }
}

TEST(PassExclusion, ThePassReleasesAndClosesTheMutex) {
    const test::DriverMachine driver;
    if (!is_administrator()) {
        GTEST_SKIP() << "the test does not run as an elevated administrator";
    }
    ASSERT_TRUE(initialize_all_devices().succeeded);
    // Another process can own it at once, and no handle of this process keeps the name alive.
    test::Peer peer;
    EXPECT_EQ(peer.send("create Global\\QuarrowKeyboardMouse.InitAllDevices"), "ok 0");
    EXPECT_EQ(peer.send("own Global\\QuarrowKeyboardMouse.InitAllDevices 0"), "ok 0");
}

} // namespace
} // namespace quarrow::setup
