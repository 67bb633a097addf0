// Failures of the simulated machine's own functions that only a simulated machine can show.
#include "driver/connection.hpp"
#include "driver/driver_context.hpp"
#include "driver/input.hpp"
#include "sim/core/faults.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::test {
namespace {

class SimulatedFaultsTest : public ::testing::Test {
protected:
    DriverMachine machine;
    const std::size_t handles_before = open_handle_count();

    void TearDown() override {
        sim::faults::clear();
        EXPECT_EQ(open_handle_count(), handles_before);
        EXPECT_EQ(driver_double::open_driver_handles(), 0u);
    }
};

TEST_F(SimulatedFaultsTest, AnEventThatCannotBeCreatedUndoesTheCreation) {
    // The double's own handle is the first event of a creation; the context's events follow.
    for (unsigned nth = 2; nth <= 4; ++nth) {
        SCOPED_TRACE(nth);
        sim::faults::inject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, sim::faults::Mode::nth, nth);
        expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_NOT_ENOUGH_MEMORY,
                               "CreateEvent");
        sim::faults::clear();
        EXPECT_EQ(open_handle_count(), handles_before);
    }
    for (const auto& request : driver_double::requests()) {
        EXPECT_NE(request.code, driver::IOCTL_CREATE_CONTEXT);
    }
}

TEST_F(SimulatedFaultsTest, StatusesMappedHereNeedNoSystemLookup) {
    sim::faults::inject("GetModuleHandleW", ERROR_MOD_NOT_FOUND, sim::faults::Mode::always);
    EXPECT_EQ(driver::nt_status_to_windows_error(0x80000011), 170u);
    EXPECT_EQ(driver::nt_status_to_windows_error(0xC000009D), 1167u);
    EXPECT_EQ(driver::nt_status_to_windows_error(0), 0u);
    EXPECT_EQ(driver::nt_status_to_windows_error(0xC0000022), 31u); // no ntdll, no mapping
    sim::faults::clear();
    sim::faults::inject("GetProcAddress", ERROR_PROC_NOT_FOUND, sim::faults::Mode::always);
    EXPECT_EQ(driver::nt_status_to_windows_error(0xC0000022), 31u);
    sim::faults::clear();
    EXPECT_EQ(driver::nt_status_to_windows_error(0xC0000022), 5u);
}

TEST_F(SimulatedFaultsTest, AFailedWaitIsRaisedWithItsCode) {
    const auto result = succeeded(driver::create_driver_context(3, 0));
    sim::faults::inject("WaitForMultipleObjects", ERROR_INVALID_PARAMETER);
    expect_windows_failure([&] { return driver::wait_for_input(*result.context, 0, nullptr); },
                           ERROR_INVALID_PARAMETER, "WaitForMultipleObjects");
}

} // namespace
} // namespace quarrow::test
