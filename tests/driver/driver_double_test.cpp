// The driver double behaves as the driver does: its device, its handles and contexts, its queues and
// events, and what reaches the system.
#include "driver/driver_operations.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "platform/owners.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace quarrow::test {
namespace {

using driver::CreateContextRequest;
using driver::KeyboardInputRecord;
using driver::ReadRequest;
using Origin = driver_double::SystemRecord::Origin;

const driver::DriverOperations& ops() {
    return driver::driver_operations();
}

HANDLE open_device(const WCHAR* path = WIDE("\\\\.\\QuarrowKeyboardMouse")) {
    return ops().create_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A context on `device` for the families given, with events owned by the caller.
struct ContextEvents {
    unique_handle keyboard{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    unique_handle mouse{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    unique_handle revocation{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    BOOL create(HANDLE device, std::uint8_t families = 3) const {
        CreateContextRequest request{};
        request.interface_version = 4;
        request.input_families = families;
        request.keyboard_event = (families & 1) != 0 ? reinterpret_cast<std::uintptr_t>(keyboard.get()) : 0;
        request.mouse_event = (families & 2) != 0 ? reinterpret_cast<std::uintptr_t>(mouse.get()) : 0;
        request.revocation_event = reinterpret_cast<std::uintptr_t>(revocation.get());
        std::vector<std::uint8_t> reply(driver::device_list_bytes);
        DWORD returned = 0;
        return ops().device_io_control(device, driver::IOCTL_CREATE_CONTEXT, &request, sizeof request,
                                       reply.data(), static_cast<DWORD>(reply.size()), &returned, nullptr);
    }
};

bool is_set(HANDLE event) {
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

std::vector<KeyboardInputRecord> read_keys(HANDLE device, std::uint32_t count, std::size_t room = 256) {
    ReadRequest request{4, count};
    std::vector<KeyboardInputRecord> keys(room);
    DWORD returned = 0;
    EXPECT_TRUE(ops().device_io_control(
        device, driver::IOCTL_READ_KEYBOARD, &request, sizeof request, keys.data(),
        static_cast<DWORD>(keys.size() * sizeof(KeyboardInputRecord)), &returned, nullptr));
    keys.resize(returned / sizeof(KeyboardInputRecord));
    return keys;
}

// A create request that the driver refuses, named for the trace.
struct RefusedCreation {
    const char* name;
    CreateContextRequest request;
};

// Each request fails with `error` and creates no context.
template <std::size_t count>
void expect_refused_creations(HANDLE device, const RefusedCreation (&cases)[count], DWORD error) {
    std::vector<std::uint8_t> reply(driver::device_list_bytes);
    for (const RefusedCreation& example : cases) {
        SCOPED_TRACE(example.name);
        DWORD returned = 0;
        SetLastError(0);
        EXPECT_FALSE(ops().device_io_control(
            device, driver::IOCTL_CREATE_CONTEXT, const_cast<CreateContextRequest*>(&example.request),
            sizeof example.request, reply.data(), static_cast<DWORD>(reply.size()), &returned, nullptr));
        EXPECT_EQ(GetLastError(), error);
    }
    EXPECT_TRUE(driver_double::contexts().empty());
}

class DriverDoubleTest : public ::testing::Test {
protected:
    DriverMachine machine;
    const std::size_t handles_before = open_handle_count();

    void TearDown() override { EXPECT_EQ(open_handle_count(), handles_before); }
};

TEST_F(DriverDoubleTest, OnlyTheDriversPathOpensAndOnlyWhileItIsInstalled) {
    SetLastError(0);
    EXPECT_EQ(open_device(WIDE("\\\\.\\QuarrowKeyboard")), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    driver_double::set_installed(false);
    SetLastError(0);
    EXPECT_EQ(open_device(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    driver_double::set_installed(true);
    const HANDLE device = open_device();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ops().close_handle(device));
    EXPECT_EQ(open_handle_count(), handles_before);
}

TEST_F(DriverDoubleTest, ItsHandlesAreRealHandlesOfTheProcess) {
    const HANDLE first = open_device();
    const HANDLE second = open_device();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_NE(first, second);
    EXPECT_EQ(open_handle_count(), handles_before + 2);
    EXPECT_EQ(driver_double::open_driver_handles(), 2u);
    EXPECT_TRUE(ops().close_handle(first));
    SetLastError(0);
    EXPECT_FALSE(ops().close_handle(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD returned = 1;
    driver::DriverCapabilities block{};
    EXPECT_FALSE(ops().device_io_control(first, driver::IOCTL_GET_CAPABILITIES, nullptr, 0, &block,
                                         sizeof block, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(ops().device_io_control(second, driver::IOCTL_GET_CAPABILITIES, nullptr, 0, &block,
                                        sizeof block, &returned, nullptr));
    EXPECT_EQ(returned, 64u);
    EXPECT_TRUE(ops().close_handle(second));
    EXPECT_EQ(driver_double::open_driver_handles(), 0u);
}

TEST_F(DriverDoubleTest, AContextLivesExactlyAsLongAsItsHandle) {
    const ContextEvents events;
    const HANDLE device = open_device();
    EXPECT_TRUE(events.create(device));
    SetLastError(0);
    EXPECT_FALSE(events.create(device)); // one context per handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    ASSERT_EQ(driver_double::contexts().size(), 1u);
    EXPECT_EQ(driver_double::contexts()[0].revocation_event, events.revocation.get());
    ops().close_handle(device);
    EXPECT_TRUE(driver_double::contexts().empty());
    const auto closes = driver_double::closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_TRUE(closes[0].had_context);
    EXPECT_TRUE(closes[0].events_open);
}

TEST_F(DriverDoubleTest, ClosingTheEventsFirstIsSeen) {
    auto events = std::make_unique<ContextEvents>();
    const HANDLE device = open_device();
    ASSERT_TRUE(events->create(device));
    events.reset();
    ops().close_handle(device);
    const auto closes = driver_double::closes();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_FALSE(closes[0].events_open);
}

TEST_F(DriverDoubleTest, BadCreateRequestsAreRefused) {
    const ContextEvents events;
    const HANDLE device = open_device();
    const std::uint64_t keyboard = reinterpret_cast<std::uintptr_t>(events.keyboard.get());
    const std::uint64_t revocation = reinterpret_cast<std::uintptr_t>(events.revocation.get());
    const RefusedCreation cases[] = {
        {"version 3", {3, 1, 0, 0, keyboard, 0, revocation, {}}},
        {"no family", {4, 0, 0, 0, 0, 0, revocation, {}}},
        {"controller family", {4, 1, 1, 0, keyboard, 0, revocation, {}}},
        {"no keyboard event", {4, 1, 0, 0, 0, 0, revocation, {}}},
        {"mouse event without the mouse", {4, 1, 0, 0, keyboard, keyboard, revocation, {}}},
        {"no revocation event", {4, 1, 0, 0, keyboard, 0, 0, {}}},
        {"family 3", {4, 4, 0, 0, keyboard, 0, revocation, {}}},
    };
    expect_refused_creations(device, cases, ERROR_INVALID_PARAMETER);
    ops().close_handle(device);
}

TEST_F(DriverDoubleTest, TheEventsMustBeOpenEventsOfTheProcess) {
    const ContextEvents events;
    const HANDLE device = open_device();
    const unique_handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    const HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(closed, nullptr);
    CloseHandle(closed);
    const std::uint64_t keyboard = reinterpret_cast<std::uintptr_t>(events.keyboard.get());
    const std::uint64_t revocation = reinterpret_cast<std::uintptr_t>(events.revocation.get());
    const RefusedCreation cases[] = {
        {"closed revocation event", {4, 1, 0, 0, keyboard, 0, reinterpret_cast<std::uintptr_t>(closed), {}}},
        {"a mutex as the keyboard event",
         {4, 1, 0, 0, reinterpret_cast<std::uintptr_t>(mutex.get()), 0, revocation, {}}},
    };
    expect_refused_creations(device, cases, ERROR_INVALID_HANDLE);
    // Events handed over set start clear.
    SetEvent(events.keyboard.get());
    EXPECT_TRUE(events.create(device, 1));
    EXPECT_FALSE(is_set(events.keyboard.get()));
    ops().close_handle(device);
}

TEST_F(DriverDoubleTest, TheInputEventIsSetExactlyWhileRecordsAreQueued) {
    const ContextEvents events;
    const HANDLE device = open_device();
    ASSERT_TRUE(events.create(device));
    EXPECT_FALSE(is_set(events.keyboard.get()));
    EXPECT_TRUE(driver_double::produce_keyboard(keyboard_record(1, 1)));
    EXPECT_TRUE(driver_double::produce_keyboard(keyboard_record(1, 2)));
    EXPECT_TRUE(is_set(events.keyboard.get()));
    EXPECT_FALSE(is_set(events.mouse.get()));
    EXPECT_EQ(driver_double::contexts()[0].keyboard_queued, 2u);
    EXPECT_EQ(read_keys(device, 1).size(), 1u);
    EXPECT_TRUE(is_set(events.keyboard.get()));
    EXPECT_EQ(read_keys(device, 0).size(), 1u); // a requested count of 0 takes what fits
    EXPECT_FALSE(is_set(events.keyboard.get()));
    EXPECT_EQ(driver_double::contexts()[0].reads_completed, 2u);
    EXPECT_TRUE(driver_double::system_log().empty());
    ops().close_handle(device);
}

TEST_F(DriverDoubleTest, InputThatNobodyCapturesGoesToTheSystem) {
    EXPECT_FALSE(driver_double::produce_keyboard(keyboard_record(1, 1)));
    const ContextEvents events;
    const HANDLE device = open_device();
    ASSERT_TRUE(events.create(device, 2)); // mice only
    EXPECT_FALSE(driver_double::produce_keyboard(keyboard_record(1, 2)));
    EXPECT_TRUE(driver_double::produce_mouse(mouse_record(2, 1, 1)));
    driver_double::revoke();
    EXPECT_TRUE(is_set(events.revocation.get()));
    EXPECT_TRUE(driver_double::contexts()[0].revoked);
    EXPECT_FALSE(driver_double::produce_mouse(mouse_record(2, 2, 2)));
    ops().close_handle(device);
    EXPECT_EQ(driver_double::system_log_size(), 4u);
    const auto system = driver_double::take_system_log();
    ASSERT_EQ(system.size(), 4u);
    EXPECT_EQ(system[0].origin, Origin::uncaptured);
    EXPECT_EQ(system[1].origin, Origin::uncaptured);
    EXPECT_EQ(system[2].origin, Origin::uncaptured);
    EXPECT_EQ(system[2].mouse.last_x, 2);
    EXPECT_EQ(system[3].origin, Origin::released);
    EXPECT_EQ(system[3].mouse.last_x, 1);
    EXPECT_TRUE(driver_double::system_log().empty());
    EXPECT_EQ(driver_double::system_log_size(), 0u);
}

TEST_F(DriverDoubleTest, ResetRestoresAFreshDriver) {
    machine.add_keyboard(1, 1);
    driver_double::set_installed(false);
    driver_double::fail_open(ERROR_ACCESS_DENIED, driver_double::Times::always);
    driver_double::fail_request(driver::IOCTL_GET_CAPABILITIES, ERROR_GEN_FAILURE,
                                driver_double::Times::always);
    driver_double::set_version_reply({1, 2, 3});
    driver_double::produce_keyboard(keyboard_record(1, 1));
    driver_double::reset();
    EXPECT_TRUE(driver_double::installed());
    EXPECT_TRUE(driver_double::devices().empty());
    EXPECT_TRUE(driver_double::system_log().empty());
    const HANDLE device = open_device();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    driver::DriverCapabilities capabilities{};
    driver::DriverVersionInfo version{};
    DWORD returned = 0;
    EXPECT_TRUE(ops().device_io_control(device, driver::IOCTL_GET_CAPABILITIES, nullptr, 0, &capabilities,
                                        sizeof capabilities, &returned, nullptr));
    const driver::DriverCapabilities served = driver_double::valid_capabilities();
    EXPECT_EQ(std::memcmp(&capabilities, &served, sizeof capabilities), 0);
    EXPECT_TRUE(ops().device_io_control(device, driver::IOCTL_GET_INTERFACE_VERSION, nullptr, 0, &version,
                                        sizeof version, &returned, nullptr));
    EXPECT_EQ(returned, 64u);
    EXPECT_EQ(version.interface_version, 4u);
    ops().close_handle(device);
}

// The records of opens, requests and closes keep their newest entries, oldest first, and count the rest:
// a long run does not grow them without end, and a reset empties them.
TEST_F(DriverDoubleTest, ItsRecordsKeepTheNewestEntriesAndCountTheDropped) {
    constexpr DWORD kept = 4096;
    constexpr DWORD rounds = kept + 1000;
    for (DWORD i = 0; i < rounds; ++i) {
        const HANDLE device = ops().create_file(WIDE("\\\\.\\QuarrowKeyboardMouse"), i, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE);
        std::uint8_t reply[128] = {};
        DWORD returned = 0;
        // The output size tells the requests apart; every size from 64 up is answered.
        EXPECT_TRUE(ops().device_io_control(device, driver::IOCTL_GET_INTERFACE_VERSION, nullptr, 0, reply,
                                            64 + i % 2, &returned, nullptr));
        ops().close_handle(device);
    }
    const auto opens = driver_double::opens();
    const auto requests = driver_double::requests();
    ASSERT_EQ(opens.size(), kept);
    ASSERT_EQ(requests.size(), kept);
    EXPECT_EQ(driver_double::closes().size(), kept);
    for (DWORD i = 0; i < kept; ++i) {
        EXPECT_EQ(opens[i].access, rounds - kept + i) << "open " << i;
        EXPECT_EQ(requests[i].output_size, 64 + (rounds - kept + i) % 2) << "request " << i;
    }
    const driver_double::DroppedRecords dropped = driver_double::dropped_records();
    EXPECT_EQ(dropped.opens, rounds - kept);
    EXPECT_EQ(dropped.requests, rounds - kept);
    EXPECT_EQ(dropped.closes, rounds - kept);

    driver_double::reset();
    EXPECT_TRUE(driver_double::opens().empty());
    EXPECT_TRUE(driver_double::requests().empty());
    EXPECT_TRUE(driver_double::closes().empty());
    EXPECT_EQ(driver_double::dropped_records().opens, 0u);
}

// One round of a producer, a reader and a sender on one context; true when nothing was lost.
void produce_read_and_send_concurrently() {
    const ContextEvents events;
    const HANDLE device = open_device();
    ASSERT_TRUE(events.create(device, 1));
    constexpr int produced = 3000;
    constexpr int injected = 1000;
    std::atomic<bool> producing{true};
    std::size_t read = 0;
    std::thread reader([&] {
        HANDLE waits[] = {events.keyboard.get()};
        while (producing.load() || is_set(events.keyboard.get())) {
            if (WaitForMultipleObjects(1, waits, FALSE, 5) == WAIT_OBJECT_0) {
                read += read_keys(device, 256).size();
            }
        }
    });
    std::thread sender([&] {
        const KeyboardInputRecord key = keyboard_record(9, 9);
        for (int i = 0; i < injected; ++i) {
            driver::SendReply reply{};
            DWORD returned = 0;
            ops().device_io_control(device, driver::IOCTL_SEND_KEYBOARD,
                                    const_cast<KeyboardInputRecord*>(&key), sizeof key, &reply, sizeof reply,
                                    &returned, nullptr);
        }
    });
    for (int i = 0; i < produced; ++i) {
        driver_double::produce_keyboard(keyboard_record(1, static_cast<std::uint16_t>(i)));
    }
    sender.join();
    producing = false;
    reader.join();
    ops().close_handle(device);
    EXPECT_EQ(read + driver_double::take_system_log().size(), static_cast<std::size_t>(produced + injected));
    EXPECT_GT(read, 0u);
}

TEST(DriverDoubleConcurrency, ProducersReadersAndSendersLoseNothing) {
    const DriverMachine machine;
    produce_read_and_send_concurrently();
    // A first round may leave the runtime and the test framework handles of their own for the rest of the
    // process (a contended lock's event, the trace of a thread that checked something), so the handle
    // count is compared between later rounds.
    const std::size_t handles_before = open_handle_count();
    produce_read_and_send_concurrently();
    EXPECT_EQ(open_handle_count(), handles_before);
}

} // namespace
} // namespace quarrow::test
