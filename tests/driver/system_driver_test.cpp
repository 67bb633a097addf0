// The driver client with the system's own functions in its table, on a machine without the driver.
#include "driver/connection.hpp"
#include "driver/driver_context.hpp"
#include "driver/driver_operations.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

namespace quarrow::test {
namespace {

class SystemDriverTest : public ::testing::Test {
protected:
    SystemDriver system;
    const std::size_t handles_before = open_handle_count();

    void TearDown() override { EXPECT_EQ(open_handle_count(), handles_before); }
};

const std::string open_failure = "Open Quarrow (install driver and run as administrator)";

TEST_F(SystemDriverTest, WithoutTheDriverNothingOpensAndNoHandleStaysOpen) {
    expect_windows_failure([] { return driver::read_driver_capabilities(); }, ERROR_FILE_NOT_FOUND,
                           open_failure);
    expect_windows_failure([] { return driver::query_driver_version(); }, ERROR_FILE_NOT_FOUND, open_failure);
    expect_windows_failure([] { return driver::open_driver(); }, ERROR_FILE_NOT_FOUND, open_failure);
    expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_FILE_NOT_FOUND,
                           open_failure);
}

TEST_F(SystemDriverTest, TheSystemsStatusMappingIsUsed) {
    EXPECT_EQ(driver::nt_status_to_windows_error(0xC0000022), 5u);
    EXPECT_EQ(driver::nt_status_to_windows_error(0xC0000034), 2u);
    EXPECT_EQ(driver::nt_status_to_windows_error(0x80000011), 170u);
    EXPECT_EQ(driver::nt_status_to_windows_error(0xC000009D), 1167u);
    EXPECT_EQ(driver::nt_status_to_windows_error(0), 0u);
}

TEST_F(SystemDriverTest, TheTableHoldsTheSystemFunctions) {
    const driver::DriverOperations& table = driver::driver_operations();
    const driver::DriverOperations system_table = driver::system_driver_operations();
    EXPECT_EQ(table.create_file, system_table.create_file);
    EXPECT_EQ(table.device_io_control, system_table.device_io_control);
    EXPECT_EQ(table.close_handle, system_table.close_handle);
    // A real file opens through it, and closes.
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    const HANDLE file = table.create_file(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_handle_count(), handles_before + 1);
    EXPECT_TRUE(table.close_handle(file));
}

} // namespace
} // namespace quarrow::test
