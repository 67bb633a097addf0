// Opening the driver, its capabilities and interface version blocks, and the NTSTATUS mapping.
#include "driver/connection.hpp"
#include "driver/driver_operations.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

namespace quarrow::test {
namespace {

using driver::DriverCapabilities;
using driver_double::Times;

std::vector<std::uint8_t> bytes_of(const DriverCapabilities& block) {
    std::vector<std::uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

using ConnectionTest = DriverTest;

struct CapabilitiesCase {
    const char* name;
    std::function<void(DriverCapabilities&)> change;
    bool valid;
    std::optional<std::size_t> reply_size = std::nullopt; // bytes the driver returns
};

const CapabilitiesCase capabilities_cases[] = {
    {"as served", [](DriverCapabilities&) {}, true},
    {"no input family", [](DriverCapabilities& c) { c.input_families = 0; }, true},
    {"keyboard only", [](DriverCapabilities& c) { c.input_families = 1; }, true},
    {"device limit 1", [](DriverCapabilities& c) { c.device_limit = 1; }, true},
    {"device limit 256", [](DriverCapabilities& c) { c.device_limit = 256; }, true},
    {"controller family with its report limit",
     [](DriverCapabilities& c) {
         c.controller_families = 1;
         c.controller_report_limit = 1024;
     },
     true},
    {"all four controller families",
     [](DriverCapabilities& c) {
         c.controller_families = 0xF;
         c.controller_report_limit = 1024;
     },
     true},
    {"any controller profile words",
     [](DriverCapabilities& c) {
         c.controller_profile_a = 0xFFFFFFFF;
         c.controller_profile_b = 7;
         c.controller_profile_c = 0x12345678;
     },
     true},
    {"reply of 63 bytes", [](DriverCapabilities&) {}, false, 63},
    {"empty reply", [](DriverCapabilities&) {}, false, 0},
    {"size field 63", [](DriverCapabilities& c) { c.size = 63; }, false},
    {"layout 2", [](DriverCapabilities& c) { c.layout = 2; }, false},
    {"interface version 3", [](DriverCapabilities& c) { c.interface_version = 3; }, false},
    {"input family bit 2", [](DriverCapabilities& c) { c.input_families = 4; }, false},
    {"controller family bit 4",
     [](DriverCapabilities& c) {
         c.controller_families = 16;
         c.controller_report_limit = 1024;
     },
     false},
    {"reserved at 20", [](DriverCapabilities& c) { c.reserved0 = 1; }, false},
    {"device limit 0", [](DriverCapabilities& c) { c.device_limit = 0; }, false},
    {"device limit 257", [](DriverCapabilities& c) { c.device_limit = 257; }, false},
    {"input queue limit 8191", [](DriverCapabilities& c) { c.input_queue_limit = 8191; }, false},
    {"transfer limit 255", [](DriverCapabilities& c) { c.transfer_limit = 255; }, false},
    {"report limit without controllers", [](DriverCapabilities& c) { c.controller_report_limit = 1024; },
     false},
    {"controllers without report limit", [](DriverCapabilities& c) { c.controller_families = 1; }, false},
    {"reserved at 52", [](DriverCapabilities& c) { c.reserved1[0] = 1; }, false},
    {"reserved at 56", [](DriverCapabilities& c) { c.reserved1[1] = 0x80000000; }, false},
    {"reserved at 60", [](DriverCapabilities& c) { c.reserved1[2] = 2; }, false},
};

TEST_F(ConnectionTest, CapabilitiesBlocksAreCheckedRuleByRule) {
    for (const auto& example : capabilities_cases) {
        SCOPED_TRACE(example.name);
        DriverCapabilities block = driver_double::valid_capabilities();
        example.change(block);
        std::vector<std::uint8_t> bytes = bytes_of(block);
        if (example.reply_size) {
            bytes.resize(*example.reply_size);
        }
        driver_double::set_capabilities_reply(bytes);
        if (example.valid) {
            const DriverCapabilities read = succeeded(driver::read_driver_capabilities());
            EXPECT_EQ(std::memcmp(&read, &block, sizeof block), 0);
        } else {
            expect_windows_failure([] { return driver::read_driver_capabilities(); }, ERROR_REVISION_MISMATCH,
                                   "Invalid Quarrow capabilities");
        }
        EXPECT_EQ(driver_double::open_driver_handles(), 0u);
    }
}

TEST_F(ConnectionTest, CapabilitiesAreAskedWithoutInputIntoSixtyFourBytes) {
    succeeded(driver::read_driver_capabilities());
    const auto requests = driver_double::requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 0x8349E898u);
    EXPECT_TRUE(requests[0].input.empty());
    EXPECT_EQ(requests[0].output_size, 64u);
}

TEST_F(ConnectionTest, ReadingCapabilitiesOpensTheDeviceAsTheSystemExpectsAndClosesIt) {
    succeeded(driver::read_driver_capabilities());
    const auto opens = driver_double::opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, wide_string(WIDE("\\\\.\\QuarrowKeyboardMouse")));
    EXPECT_EQ(opens[0].access, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(opens[0].share, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_FALSE(opens[0].security_attributes);
    EXPECT_EQ(opens[0].disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(opens[0].flags, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(opens[0].template_file);
    const auto closes = driver_double::closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].device, opens[0].result);
}

TEST_F(ConnectionTest, QueryingCapabilitiesOnAHandleLeavesItOpen) {
    driver::DriverHandle handle = succeeded(driver::open_driver());
    ASSERT_TRUE(handle.valid());
    EXPECT_EQ(succeeded(driver::query_driver_capabilities(handle.get())).input_families, 3u);
    EXPECT_EQ(driver_double::open_driver_handles(), 1u);
    handle.reset();
    EXPECT_FALSE(handle.valid());
    EXPECT_EQ(driver_double::open_driver_handles(), 0u);
}

TEST_F(ConnectionTest, FailedRequestsAndOpeningsCarryTheSystemCode) {
    driver_double::fail_request(driver::IOCTL_GET_CAPABILITIES, ERROR_GEN_FAILURE);
    expect_windows_failure([] { return driver::read_driver_capabilities(); }, ERROR_GEN_FAILURE,
                           "Quarrow DeviceIoControl");
    driver_double::fail_request(driver::IOCTL_GET_INTERFACE_VERSION, ERROR_ACCESS_DENIED);
    expect_windows_failure([] { return driver::query_driver_version(); }, ERROR_ACCESS_DENIED,
                           "Quarrow DeviceIoControl");

    const std::size_t closed = driver_double::closes().size();
    const std::string open_failure = "Open Quarrow (install driver and run as administrator)";
    driver_double::fail_open(ERROR_ACCESS_DENIED);
    expect_windows_failure([] { return driver::open_driver(); }, ERROR_ACCESS_DENIED, open_failure);
    driver_double::set_installed(false);
    expect_windows_failure([] { return driver::read_driver_capabilities(); }, ERROR_FILE_NOT_FOUND,
                           open_failure);
    expect_windows_failure([] { return driver::query_driver_version(); }, ERROR_FILE_NOT_FOUND, open_failure);
    EXPECT_EQ(driver_double::closes().size(), closed); // nothing was opened to be closed
}

struct VersionCase {
    const char* name;
    std::uint32_t version;
    std::size_t reply_size;
    bool valid;
};

const VersionCase version_cases[] = {
    {"version 4", 4, 64, true}, {"version 3", 3, 64, false},  {"version 5", 5, 64, false},
    {"63 bytes", 4, 63, false}, {"empty reply", 4, 0, false},
};

TEST_F(ConnectionTest, VersionRepliesMustBeSixtyFourBytesOfVersionFour) {
    for (const auto& example : version_cases) {
        SCOPED_TRACE(example.name);
        std::vector<std::uint8_t> bytes(64);
        for (std::size_t i = 4; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(0xA0 + i); // the rest is the driver's own
        }
        std::memcpy(bytes.data(), &example.version, sizeof example.version);
        bytes.resize(example.reply_size);
        driver_double::set_version_reply(bytes);
        if (example.valid) {
            const driver::DriverVersionInfo block = succeeded(driver::query_driver_version());
            EXPECT_EQ(block.interface_version, 4u);
            EXPECT_EQ(std::memcmp(block.rest, bytes.data() + 4, sizeof block.rest), 0);
        } else {
            expect_windows_failure([] { return driver::query_driver_version(); }, ERROR_REVISION_MISMATCH,
                                   "Quarrow ABI mismatch");
        }
        EXPECT_EQ(driver_double::open_driver_handles(), 0u);
    }
    const auto requests = driver_double::requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].code, 0x8349E814u);
    EXPECT_TRUE(requests[0].input.empty());
    EXPECT_EQ(requests[0].output_size, 64u);
}

TEST(NtStatusMapping, GivesTheSystemMappingExceptForTheStatusesMappedHere) {
    const struct {
        std::uint32_t status;
        DWORD error;
    } cases[] = {
        {0x00000000, 0},  {0x80000011, 170}, {0xC000009D, 1167}, {0xC0000022, 5},
        {0xC0000001, 31}, {0xC000000D, 87},  {0xC0000010, 1},    {0xC00000BB, 50},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(driver::nt_status_to_windows_error(example.status), example.error)
            << std::hex << example.status;
    }
}

} // namespace
} // namespace quarrow::test
