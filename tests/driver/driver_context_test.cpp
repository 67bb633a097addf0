// Creating and ending a driver capture context, and the device lists the driver returns.
#include "driver/driver_context.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace quarrow::test {
namespace {

using driver::CreateContextRequest;
using driver::DeviceRecord;
using driver::SnapshotHeader;
using driver_double::Times;

HANDLE as_handle(std::uint64_t value) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

CreateContextRequest create_request_seen() {
    for (const auto& request : driver_double::requests()) {
        if (request.code == driver::IOCTL_CREATE_CONTEXT) {
            CreateContextRequest seen{};
            EXPECT_EQ(request.input.size(), sizeof seen);
            EXPECT_EQ(request.output_size, 204816u);
            std::memcpy(&seen, request.input.data(), std::min(sizeof seen, request.input.size()));
            return seen;
        }
    }
    ADD_FAILURE() << "no create request";
    return {};
}

using DriverContextTest = DriverTest;

TEST_F(DriverContextTest, CreationHandsTheDriverItsEventsAndReturnsTheListedDevices) {
    machine.add_keyboard(7, 70, WIDE("HID\\VID_046D&PID_C31C"));
    machine.add_mouse(9, 90, WIDE(""));
    {
        const driver::DriverContextResult result = succeeded(driver::create_driver_context(3, 0));
        const driver::DriverContext& context = *result.context;
        EXPECT_EQ(context.family_mask(), 3);
        EXPECT_NE(context.keyboard_event(), nullptr);
        EXPECT_NE(context.mouse_event(), nullptr);
        EXPECT_NE(context.revocation_event(), nullptr);
        EXPECT_FALSE(context.several_families());
        // Manual-reset events, not signalled.
        for (HANDLE event : {context.keyboard_event(), context.mouse_event(), context.revocation_event()}) {
            EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            SetEvent(event);
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
            EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
            ResetEvent(event);
        }

        const CreateContextRequest request = create_request_seen();
        EXPECT_EQ(request.interface_version, 4u);
        EXPECT_EQ(request.input_families, 3);
        EXPECT_EQ(request.controller_families, 0);
        EXPECT_EQ(request.reserved, 0);
        EXPECT_EQ(as_handle(request.keyboard_event), context.keyboard_event());
        EXPECT_EQ(as_handle(request.mouse_event), context.mouse_event());
        EXPECT_EQ(as_handle(request.revocation_event), context.revocation_event());
        for (std::uint64_t event : request.controller_events) {
            EXPECT_EQ(event, 0u);
        }

        const auto views = driver_double::contexts();
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].device, context.device());

        ASSERT_EQ(result.devices.size(), 2u);
        EXPECT_EQ(result.devices[0].source_id, 7u);
        EXPECT_EQ(result.devices[0].family, 1u);
        EXPECT_EQ(result.devices[0].instance_key, 70u);
        EXPECT_EQ(wide_string(result.devices[0].hardware_id), wide_string(WIDE("HID\\VID_046D&PID_C31C")));
        EXPECT_EQ(result.devices[1].source_id, 9u);
        EXPECT_EQ(result.devices[1].family, 2u);
        EXPECT_EQ(result.devices[1].hardware_id[0], 0);
    }
    EXPECT_TRUE(driver_double::contexts().empty());
}

TEST_F(DriverContextTest, TheDriverDecidesWhichFamiliesAreCaptured) {
    const struct {
        std::uint32_t served;
        std::uint8_t requested;
    } cases[] = {{2, 3}, {1, 3}, {3, 1}, {2, 1}};
    for (const auto& example : cases) {
        SCOPED_TRACE(testing::Message()
                     << "served " << example.served << " requested " << int{example.requested});
        driver_double::set_capabilities(driver_double::valid_capabilities(example.served));
        driver_double::clear_requests();
        const auto result = succeeded(driver::create_driver_context(example.requested, 0));
        EXPECT_EQ(result.context->family_mask(), example.served);
        EXPECT_EQ(result.context->keyboard_event() != nullptr, (example.served & 1) != 0);
        EXPECT_EQ(result.context->mouse_event() != nullptr, (example.served & 2) != 0);
        const CreateContextRequest request = create_request_seen();
        EXPECT_EQ(request.input_families, example.served);
        EXPECT_EQ(as_handle(request.keyboard_event), result.context->keyboard_event());
        EXPECT_EQ(as_handle(request.mouse_event), result.context->mouse_event());
    }
}

TEST_F(DriverContextTest, ArgumentsAreRefusedBeforeTheDeviceIsOpened) {
    const struct {
        std::uint8_t input;
        std::uint8_t controller;
        const char* message;
    } cases[] = {
        {4, 0, "Create_Context: input family is excluded from this product"},
        {0x83, 0, "Create_Context: input family is excluded from this product"},
        {3, 1, "Create_Context: input family is excluded from this product"},
        {0, 1, "Create_Context: input family is excluded from this product"},
        {0, 0, "Create_Context: invalid input mask"},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(testing::Message() << int{example.input} << ", " << int{example.controller});
        expect_argument_failure(
            [&] { return driver::create_driver_context(example.input, example.controller); },
            example.message);
    }
    EXPECT_TRUE(driver_double::opens().empty());
}

TEST_F(DriverContextTest, FailuresBeforeTheCreateRequestCloseWhatWasOpened) {
    const std::string open_failure = "Open Quarrow (install driver and run as administrator)";
    driver_double::set_installed(false);
    expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_FILE_NOT_FOUND,
                           open_failure);
    driver_double::set_installed(true);

    driver_double::fail_request(driver::IOCTL_GET_CAPABILITIES, ERROR_ACCESS_DENIED);
    expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_ACCESS_DENIED,
                           "Quarrow DeviceIoControl");

    auto capabilities = driver_double::valid_capabilities();
    capabilities.transfer_limit = 128;
    driver_double::set_capabilities(capabilities);
    expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_REVISION_MISMATCH,
                           "Invalid Quarrow capabilities");
    EXPECT_EQ(driver_double::closes().size(), 2u);
}

TEST_F(DriverContextTest, RefusedCreationWithoutDiagnosisKeepsTheDriversCode) {
    machine.add_keyboard(1, 1);
    driver_double::fail_request(driver::IOCTL_CREATE_CONTEXT, ERROR_ACCESS_DENIED);
    expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_ACCESS_DENIED,
                           "Create capture context");
    for (const auto& request : driver_double::requests()) {
        EXPECT_NE(request.code, driver::IOCTL_GET_DEVICE_DETAILS);
    }
    const auto closes = driver_double::closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_FALSE(closes[0].had_context);
}

std::vector<std::uint8_t> device_list(std::uint32_t version, std::uint32_t count, std::size_t records) {
    SnapshotHeader header{version, count, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::vector<std::uint8_t> bytes(sizeof header + records * sizeof(DeviceRecord));
    std::memcpy(bytes.data(), &header, sizeof header);
    for (std::size_t i = 0; i < records; ++i) {
        DeviceRecord record{};
        record.source_id = static_cast<std::uint32_t>(100 + i);
        record.family = 1;
        std::memcpy(bytes.data() + sizeof header + i * sizeof record, &record, sizeof record);
    }
    return bytes;
}

struct DeviceListCase {
    const char* name;
    std::vector<std::uint8_t> reply;
    bool valid;
    std::size_t records;
};

std::vector<DeviceListCase> device_list_cases() {
    std::vector<std::uint8_t> fifteen = device_list(4, 0, 0);
    fifteen.resize(15);
    std::vector<std::uint8_t> counted_257 = device_list(4, 257, 0);
    return {
        {"exactly a header with no records", device_list(4, 0, 0), true, 0},
        {"two records", device_list(4, 2, 2), true, 2},
        {"256 records", device_list(4, 256, 256), true, 256},
        {"15 bytes", fifteen, false, 0},
        {"record count 257", counted_257, false, 0},
        {"interface version 3", device_list(3, 1, 1), false, 0},
        {"fewer bytes than its records", device_list(4, 2, 1), false, 0},
        {"more bytes than its records", device_list(4, 1, 2), false, 0},
        {"empty reply", {}, false, 0},
    };
}

TEST_F(DriverContextTest, CreationRepliesMustBeWholeDeviceLists) {
    for (const auto& example : device_list_cases()) {
        SCOPED_TRACE(example.name);
        driver_double::override_reply(driver::IOCTL_CREATE_CONTEXT, example.reply, std::nullopt, Times::once);
        if (example.valid) {
            const auto result = succeeded(driver::create_driver_context(3, 0));
            ASSERT_EQ(result.devices.size(), example.records);
            for (std::size_t i = 0; i < example.records; ++i) {
                EXPECT_EQ(result.devices[i].source_id, 100 + i);
            }
        } else {
            expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_INVALID_DATA,
                                   "Invalid context snapshot");
        }
        EXPECT_EQ(driver_double::open_driver_handles(), 0u);
    }
}

TEST_F(DriverContextTest, SnapshotRepliesMustBeWholeDeviceLists) {
    const auto result = succeeded(driver::create_driver_context(3, 0));
    for (const auto& example : device_list_cases()) {
        SCOPED_TRACE(example.name);
        driver_double::override_reply(driver::IOCTL_GET_DEVICE_SNAPSHOT, example.reply, std::nullopt,
                                      Times::once);
        if (example.valid) {
            EXPECT_EQ(succeeded(driver::query_device_snapshot(*result.context)).size(), example.records);
        } else {
            expect_windows_failure([&] { return driver::query_device_snapshot(*result.context); },
                                   ERROR_INVALID_DATA, "Invalid device snapshot");
        }
    }
    // A reply may claim more bytes than the buffer had room for.
    driver_double::override_reply(driver::IOCTL_GET_DEVICE_SNAPSHOT, device_list(4, 0, 0), 204817,
                                  Times::once);
    expect_windows_failure([&] { return driver::query_device_snapshot(*result.context); }, ERROR_INVALID_DATA,
                           "Invalid device snapshot");
}

TEST_F(DriverContextTest, SnapshotsFollowTheDriversDevices) {
    machine.add_keyboard(1, 10);
    const auto result = succeeded(driver::create_driver_context(3, 0));
    ASSERT_EQ(result.devices.size(), 1u);
    machine.add_mouse(2, 20, WIDE("HID\\MOUSE"));
    ASSERT_TRUE(driver_double::remove_device(1, 10));
    driver_double::clear_requests();
    const auto devices = succeeded(driver::query_device_snapshot(*result.context));
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].source_id, 2u);
    EXPECT_EQ(wide_string(devices[0].hardware_id), wide_string(WIDE("HID\\MOUSE")));
    const auto requests = driver_double::requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 0x8349E8BCu);
    EXPECT_EQ(requests[0].device, result.context->device());
    EXPECT_TRUE(requests[0].input.empty());
    EXPECT_EQ(requests[0].output_size, 204816u);

    driver_double::fail_request(driver::IOCTL_GET_DEVICE_SNAPSHOT, ERROR_NOT_READY);
    expect_windows_failure([&] { return driver::query_device_snapshot(*result.context); }, ERROR_NOT_READY,
                           "Quarrow DeviceIoControl");
}

TEST_F(DriverContextTest, DestructionClosesTheDeviceHandleWhileTheEventsAreStillOpen) {
    HANDLE device = nullptr;
    {
        const auto result = succeeded(driver::create_driver_context(3, 0));
        device = result.context->device();
        EXPECT_TRUE(driver_double::closes().empty());
    }
    const auto closes = driver_double::closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].device, device);
    EXPECT_TRUE(closes[0].had_context);
    EXPECT_TRUE(closes[0].events_open);
}

TEST_F(DriverContextTest, EndingAContextHandsItsQueuedInputToTheSystem) {
    {
        const auto result = succeeded(driver::create_driver_context(3, 0));
        EXPECT_TRUE(driver_double::produce_keyboard(keyboard_record(1, 30)));
        EXPECT_TRUE(driver_double::produce_mouse(mouse_record(2, 5, -5)));
        EXPECT_TRUE(driver_double::produce_keyboard(keyboard_record(1, 31)));
        EXPECT_TRUE(driver_double::system_log().empty());
    }
    const auto system = driver_double::take_system_log();
    ASSERT_EQ(system.size(), 3u);
    EXPECT_EQ(system[0].keyboard.make_code, 30);
    EXPECT_EQ(system[1].family, driver::mouse_family);
    EXPECT_EQ(system[1].mouse.last_y, -5);
    EXPECT_EQ(system[2].keyboard.make_code, 31);
    for (const auto& entry : system) {
        EXPECT_EQ(entry.origin, driver_double::SystemRecord::Origin::released);
    }
}

} // namespace
} // namespace quarrow::test
