// Device details and the diagnosis of a capture context that the driver refused.
#include "driver/driver_context.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>

namespace quarrow::test {
namespace {

using driver::DeviceDetails;
using driver::DeviceDetailsRequest;
using driver_double::Times;

std::vector<DeviceDetailsRequest> details_requests() {
    std::vector<DeviceDetailsRequest> seen;
    for (const auto& request : driver_double::requests()) {
        if (request.code == driver::IOCTL_GET_DEVICE_DETAILS) {
            DeviceDetailsRequest details{};
            EXPECT_EQ(request.input.size(), sizeof details);
            EXPECT_EQ(request.output_size, 576u);
            std::memcpy(&details, request.input.data(), std::min(sizeof details, request.input.size()));
            seen.push_back(details);
        }
    }
    return seen;
}

template <typename Block> std::vector<std::uint8_t> bytes_of(const Block& block) {
    std::vector<std::uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

class DeviceDetailsTest : public ::testing::Test {
protected:
    DriverMachine machine;
    const std::size_t handles_before = open_handle_count();
    driver::DriverHandle device = succeeded(driver::open_driver());

    void TearDown() override {
        device.reset();
        EXPECT_EQ(open_handle_count(), handles_before);
    }
};

TEST_F(DeviceDetailsTest, LayoutTwoGivesTheReadinessState) {
    machine.add_keyboard(11, 1, {}, 3);
    machine.add_keyboard(12, 2, {}, 1);
    machine.add_mouse(13, 3, {}, 4);
    EXPECT_EQ(succeeded(driver::query_device_details(device.get(), 1, 1)).readiness_state, 3u);
    EXPECT_EQ(succeeded(driver::query_device_details(device.get(), 1, 2)).readiness_state, 1u);
    const auto mouse = succeeded(driver::query_device_details(device.get(), 2, 1));
    EXPECT_EQ(mouse.readiness_state, 4u);
    EXPECT_EQ(mouse.details.device_id, 13u);
    expect_windows_failure([&] { return driver::query_device_details(device.get(), 2, 2); },
                           ERROR_DEVICE_NOT_CONNECTED, "Quarrow DeviceIoControl");
    const auto requests = details_requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].layout, 2u);
    EXPECT_EQ(requests[1].family, 1u);
    EXPECT_EQ(requests[1].ordinal, 2u);
    EXPECT_EQ(requests[1].by_ordinal, 1u);
}

TEST_F(DeviceDetailsTest, ADriverWithoutLayoutTwoIsAskedOnceMoreWithLayoutOne) {
    driver_double::ListedDevice inactive;
    inactive.family = 2;
    inactive.source_id = 21;
    inactive.active = false;
    machine.add_keyboard(20, 1);
    driver_double::add_device(inactive);
    for (const DWORD refusal : {ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER}) {
        SCOPED_TRACE(refusal);
        driver_double::clear_requests();
        driver_double::refuse_details_layout(2, refusal);
        EXPECT_EQ(succeeded(driver::query_device_details(device.get(), 1, 1)).readiness_state, 2u); // active
        EXPECT_EQ(succeeded(driver::query_device_details(device.get(), 2, 1)).readiness_state,
                  1u); // not active
        const auto requests = details_requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[0].layout, 2u);
        EXPECT_EQ(requests[1].layout, 1u);
        EXPECT_EQ(requests[1].family, 1u);
        EXPECT_EQ(requests[1].ordinal, 1u);
        EXPECT_EQ(requests[1].by_ordinal, 1u);
    }
}

TEST_F(DeviceDetailsTest, OtherRefusalsAreNotRetried) {
    machine.add_keyboard(20, 1);
    driver_double::refuse_details_layout(2, ERROR_ACCESS_DENIED);
    expect_windows_failure([&] { return driver::query_device_details(device.get(), 1, 1); },
                           ERROR_ACCESS_DENIED, "Quarrow DeviceIoControl");
    EXPECT_EQ(details_requests().size(), 1u);

    // The retry's own failure is what is raised.
    driver_double::refuse_details_layout(2, ERROR_NOT_SUPPORTED);
    driver_double::refuse_details_layout(1, ERROR_INVALID_FUNCTION);
    expect_windows_failure([&] { return driver::query_device_details(device.get(), 1, 1); },
                           ERROR_INVALID_FUNCTION, "Quarrow DeviceIoControl");
}

struct DetailsCase {
    const char* name;
    std::uint32_t layout;
    std::function<void(DeviceDetails&)> change;
    std::size_t reply_size = sizeof(DeviceDetails);
};

TEST_F(DeviceDetailsTest, MalformedDetailsAreRefused) {
    driver_double::ListedDevice keyboard;
    keyboard.source_id = 5;
    const DetailsCase cases[] = {
        {"575 bytes", 2, [](DeviceDetails&) {}, 575},
        {"size field 575", 2, [](DeviceDetails& d) { d.size = 575; }},
        {"other layout", 2, [](DeviceDetails& d) { d.layout = 1; }},
        {"other family", 2, [](DeviceDetails& d) { d.family = 2; }},
        {"device id 0", 2, [](DeviceDetails& d) { d.device_id = 0; }},
        {"reserved at 60", 2, [](DeviceDetails& d) { d.reserved0 = 1; }},
        {"reserved at 574", 2, [](DeviceDetails& d) { d.reserved1 = 1; }},
        {"readiness 0", 2, [](DeviceDetails& d) { d.readiness_state = 0; }},
        {"readiness 5", 2, [](DeviceDetails& d) { d.readiness_state = 5; }},
        {"layout 1 with a readiness state", 1, [](DeviceDetails& d) { d.readiness_state = 3; }},
        {"layout 1 with problem bits", 1, [](DeviceDetails& d) { d.problem_bits = 0x10; }},
        {"layout 1 answered as layout 2", 1, [](DeviceDetails& d) { d.layout = 2; }},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        DeviceDetails details = driver_double::device_details(keyboard, example.layout);
        example.change(details);
        std::vector<std::uint8_t> reply = bytes_of(details);
        reply.resize(example.reply_size);
        if (example.layout == 1) {
            driver_double::fail_request(driver::IOCTL_GET_DEVICE_DETAILS, ERROR_NOT_SUPPORTED, Times::once);
        }
        driver_double::override_reply(driver::IOCTL_GET_DEVICE_DETAILS, reply, std::nullopt, Times::once);
        expect_windows_failure([&] { return driver::query_device_details(device.get(), 1, 1); },
                               ERROR_INVALID_DATA, "Invalid Quarrow device details");
    }
    // Fields the client does not read may hold anything.
    DeviceDetails details = driver_double::device_details(keyboard, 2);
    details.unexamined0 = 0xFFFFFFFF;
    std::memset(details.unexamined1, 0xEE, sizeof details.unexamined1);
    std::memset(details.unexamined2, 0xDD, sizeof details.unexamined2);
    details.status_flags = 0x7;
    details.problem_bits = 0x1;
    driver_double::override_reply(driver::IOCTL_GET_DEVICE_DETAILS, bytes_of(details), std::nullopt,
                                  Times::once);
    EXPECT_EQ(succeeded(driver::query_device_details(device.get(), 1, 1)).readiness_state, 4u);
}

struct DiagnosisCase {
    const char* name;
    DWORD creation_error;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> devices; // family, readiness state
    DWORD reported;
    std::function<void()> driver_setup = [] {};
};

TEST_F(DeviceDetailsTest, ARefusedContextIsExplainedByTheDevicesReadiness) {
    const DiagnosisCase cases[] = {
        {"another code is kept", ERROR_ACCESS_DENIED, {{1, 2}}, ERROR_ACCESS_DENIED},
        {"a device not ready", ERROR_NOT_READY, {{1, 3}, {2, 2}}, ERROR_NOT_READY},
        {"every device ready but unsupported", ERROR_NOT_READY, {{1, 3}, {2, 3}}, ERROR_NOT_SUPPORTED},
        {"unsupported keyboards, a mouse not ready",
         ERROR_DEVICE_NOT_CONNECTED,
         {{1, 3}, {1, 3}, {2, 4}},
         ERROR_NOT_READY},
        {"no mouse", ERROR_NOT_READY, {{1, 3}}, ERROR_DEVICE_NOT_CONNECTED},
        {"no keyboard", ERROR_NOT_READY, {{2, 2}}, ERROR_DEVICE_NOT_CONNECTED},
        {"no device", ERROR_DEVICE_NOT_CONNECTED, {}, ERROR_DEVICE_NOT_CONNECTED},
        {"no details in either layout",
         ERROR_NOT_READY,
         {{1, 2}, {2, 2}},
         ERROR_NOT_READY,
         [] {
             driver_double::fail_request(driver::IOCTL_GET_DEVICE_DETAILS, ERROR_INVALID_FUNCTION,
                                         Times::always);
         }},
        {"no details, code kept",
         ERROR_DEVICE_NOT_CONNECTED,
         {{1, 3}, {2, 3}},
         ERROR_DEVICE_NOT_CONNECTED,
         [] {
             driver_double::fail_request(driver::IOCTL_GET_DEVICE_DETAILS, ERROR_NOT_SUPPORTED,
                                         Times::always);
         }},
        {"only layout one, devices active",
         ERROR_NOT_READY,
         {{1, 3}, {2, 3}},
         ERROR_NOT_READY,
         [] { driver_double::refuse_details_layout(2, ERROR_NOT_SUPPORTED); }},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        driver_double::reset();
        std::uint32_t source = 1;
        for (const auto& [family, readiness] : example.devices) {
            std::invoke(family == 1 ? &DriverMachine::add_keyboard : &DriverMachine::add_mouse, machine,
                        source, source, wide_string(), readiness);
            ++source;
        }
        example.driver_setup();
        EXPECT_EQ(succeeded(driver::diagnose_context_failure(device.get(), 3, example.creation_error)),
                  example.reported);
        if (example.creation_error != ERROR_NOT_READY &&
            example.creation_error != ERROR_DEVICE_NOT_CONNECTED) {
            EXPECT_TRUE(details_requests().empty());
        }
    }
}

TEST_F(DeviceDetailsTest, DiagnosisWalksEachFamilyByOrdinalUntilItEnds) {
    machine.add_keyboard(1, 1, {}, 3);
    machine.add_mouse(2, 2, {}, 3);
    machine.add_keyboard(3, 3, {}, 3);
    EXPECT_EQ(succeeded(driver::diagnose_context_failure(device.get(), 3, ERROR_NOT_READY)),
              ERROR_NOT_SUPPORTED);
    const auto requests = details_requests();
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}};
    ASSERT_EQ(requests.size(), std::size(expected));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].family, expected[i].first);
        EXPECT_EQ(requests[i].ordinal, expected[i].second);
    }

    // Only the families of the mask are examined.
    driver_double::clear_requests();
    EXPECT_EQ(succeeded(driver::diagnose_context_failure(device.get(), 2, ERROR_NOT_READY)),
              ERROR_NOT_SUPPORTED);
    EXPECT_EQ(details_requests().size(), 2u);
    EXPECT_EQ(succeeded(driver::diagnose_context_failure(device.get(), 0, ERROR_NOT_READY)), ERROR_NOT_READY);
}

TEST_F(DeviceDetailsTest, AFailingDetailsRequestReplacesTheDiagnosis) {
    machine.add_keyboard(1, 1, {}, 3);
    driver_double::fail_request(driver::IOCTL_GET_DEVICE_DETAILS, ERROR_ACCESS_DENIED);
    expect_windows_failure([&] { return driver::diagnose_context_failure(device.get(), 3, ERROR_NOT_READY); },
                           ERROR_ACCESS_DENIED, "Quarrow DeviceIoControl");
    std::vector<std::uint8_t> short_reply(100);
    driver_double::override_reply(driver::IOCTL_GET_DEVICE_DETAILS, short_reply, std::nullopt, Times::once);
    expect_windows_failure([&] { return driver::diagnose_context_failure(device.get(), 3, ERROR_NOT_READY); },
                           ERROR_INVALID_DATA, "Invalid Quarrow device details");
}

TEST_F(DeviceDetailsTest, CreationReportsTheDiagnosedCode) {
    device.reset();
    machine.add_keyboard(1, 1, {}, 3);
    machine.add_mouse(2, 2, {}, 2);
    driver_double::fail_request(driver::IOCTL_CREATE_CONTEXT, ERROR_NOT_READY);
    expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_NOT_READY,
                           "Create capture context");
    ASSERT_TRUE(driver_double::remove_device(2, 2));
    driver_double::fail_request(driver::IOCTL_CREATE_CONTEXT, ERROR_NOT_READY);
    expect_windows_failure([] { return driver::create_driver_context(3, 0); }, ERROR_DEVICE_NOT_CONNECTED,
                           "Create capture context");
    // The details are asked on the handle that creation opened, which is closed again.
    HANDLE creating = nullptr;
    std::size_t asked = 0;
    for (const auto& request : driver_double::requests()) {
        if (request.code == driver::IOCTL_CREATE_CONTEXT) {
            creating = request.device;
        } else if (request.code == driver::IOCTL_GET_DEVICE_DETAILS) {
            EXPECT_EQ(request.device, creating);
            ++asked;
        }
    }
    EXPECT_EQ(asked, 7u); // keyboards 1 and 2, mice 1 and 2; then keyboards 1 and 2 and mouse 1

    EXPECT_EQ(driver_double::open_driver_handles(), 0u);
}

} // namespace
} // namespace quarrow::test
