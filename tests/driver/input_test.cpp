// Waiting for input of a driver capture context and reading it.
#include "driver/input.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace quarrow::test {
namespace {

using driver::KeyboardInputRecord;
using driver::MouseInputRecord;
using driver::ReadRequest;
using driver_double::Times;

class InputTest : public ::testing::Test {
protected:
    DriverMachine machine;
    const std::size_t handles_before = open_handle_count();
    std::unique_ptr<driver::DriverContext> context;
    unique_handle cancel{CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    void SetUp() override {
        context = succeeded(driver::create_driver_context(3, 0)).context;
        driver_double::clear_requests();
    }

    void TearDown() override {
        context.reset();
        cancel.reset();
        // Some tests join threads of their own, whose handles may close a moment after the join.
        EXPECT_EQ(open_handle_count_settled(handles_before), handles_before);
    }

    Result<std::uint8_t> wait_result(DWORD timeout = 0) {
        return driver::wait_for_input(*context, timeout, cancel.get());
    }
    std::uint8_t wait(DWORD timeout = 0) { return succeeded(wait_result(timeout)); }
};

TEST_F(InputTest, WaitReportsEveryFamilyWithInput) {
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(wait(10), 0);
    driver_double::produce_keyboard(keyboard_record(1, 30));
    EXPECT_EQ(wait(), 1);
    EXPECT_FALSE(context->several_families());
    driver_double::produce_mouse(mouse_record(2, 1, 1));
    EXPECT_EQ(wait(), 3);
    EXPECT_TRUE(context->several_families());
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, 0, nullptr)), 3);
    EXPECT_TRUE(context->several_families());

    std::vector<KeyboardInputRecord> keys;
    succeeded(driver::read_keyboard_input(*context, keys, 256));
    EXPECT_EQ(wait(), 2);
    EXPECT_FALSE(context->several_families());
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, 0, nullptr)), 2);
}

TEST_F(InputTest, RevocationWinsOverInput) {
    driver_double::produce_keyboard(keyboard_record(1, 30));
    driver_double::produce_mouse(mouse_record(2, 1, 1));
    driver_double::revoke();
    expect_windows_failure([&] { return wait_result(); }, ERROR_OPERATION_ABORTED, "Capture revoked");
    SetEvent(cancel.get());
    expect_windows_failure([&] { return wait_result(); }, ERROR_OPERATION_ABORTED, "Capture revoked");
    expect_windows_failure([&] { return driver::wait_for_input(*context, 0, nullptr); },
                           ERROR_OPERATION_ABORTED, "Capture revoked");
}

TEST_F(InputTest, CancellationWinsOverInputAndKeepsTheFlag) {
    driver_double::produce_keyboard(keyboard_record(1, 30));
    driver_double::produce_mouse(mouse_record(2, 1, 1));
    EXPECT_EQ(wait(), 3);
    SetEvent(cancel.get());
    EXPECT_EQ(wait(), 0);
    EXPECT_TRUE(context->several_families());
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, 0, nullptr)), 3);
}

// The wake event (auto-reset) ends one wait with no input, ahead of input already there; the next wait
// reports the input.
TEST_F(InputTest, AWakeEndsOneWaitAheadOfInput) {
    const unique_handle wake(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ASSERT_TRUE(wake.valid());
    driver_double::produce_keyboard(keyboard_record(1, 30));
    SetEvent(wake.get());
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, INFINITE, cancel.get(), wake.get())), 0);
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, INFINITE, cancel.get(), wake.get())), 1);
    SetEvent(wake.get());
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, INFINITE, nullptr, wake.get())), 0);
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, INFINITE, nullptr, wake.get())), 1);
}

TEST_F(InputTest, AFailedWaitCarriesTheSystemCode) {
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(closed, nullptr);
    CloseHandle(closed);
    expect_windows_failure([&] { return driver::wait_for_input(*context, 0, closed); }, ERROR_INVALID_HANDLE,
                           "WaitForMultipleObjects");
}

TEST_F(InputTest, AnAbandonedWaitIsUnexpected) {
    // A mutex whose owner ended without releasing it, in the place of the cancellation event.
    const unique_handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_TRUE(mutex.valid());
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); }).join();
    expect_windows_failure([&] { return driver::wait_for_input(*context, 0, mutex.get()); },
                           ERROR_INVALID_DATA, "Unexpected input wait result");
    EXPECT_TRUE(ReleaseMutex(mutex.get())); // the abandoned wait made this thread its owner
}

TEST_F(InputTest, WaitBlocksUntilInputOrCancellation) {
    std::thread producer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        driver_double::produce_mouse(mouse_record(2, 0, 3));
    });
    EXPECT_EQ(wait(INFINITE), 2);
    producer.join();

    std::vector<MouseInputRecord> moves;
    succeeded(driver::read_mouse_input(*context, moves, 256));
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(cancel.get());
    });
    EXPECT_EQ(wait(INFINITE), 0);
    canceller.join();
}

TEST_F(InputTest, AMouseOnlyContextWaitsOnItsOwnEvents) {
    context.reset();
    driver_double::set_capabilities(driver_double::valid_capabilities(2));
    context = succeeded(driver::create_driver_context(3, 0)).context;
    driver_double::clear_requests();
    EXPECT_EQ(context->keyboard_event(), nullptr);
    EXPECT_EQ(wait(), 0);
    driver_double::produce_keyboard(keyboard_record(1, 30)); // nobody captures keyboards
    EXPECT_EQ(wait(), 0);
    driver_double::produce_mouse(mouse_record(2, 1, 0));
    EXPECT_EQ(wait(), 2);
    EXPECT_EQ(succeeded(driver::wait_for_input(*context, 0, nullptr)), 2);
    std::vector<KeyboardInputRecord> keys{keyboard_record(9, 9)};
    expect_argument_failure([&] { return driver::read_keyboard_input(*context, keys, 256); },
                            "Context does not own this input type");
    EXPECT_EQ(keys.size(), 1u); // untouched
    EXPECT_TRUE(driver_double::requests().empty());
}

TEST_F(InputTest, ReadsTakeRecordsInOrderAndClearTheEventWhenDrained) {
    for (std::uint16_t code = 1; code <= 3; ++code) {
        driver_double::produce_keyboard(keyboard_record(4, code, 1, 100u + code));
    }
    std::vector<KeyboardInputRecord> keys;
    succeeded(driver::read_keyboard_input(*context, keys, 2));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].make_code, 1);
    EXPECT_EQ(keys[1].make_code, 2);
    EXPECT_EQ(keys[1].extra_information, 102u);
    EXPECT_EQ(WaitForSingleObject(context->keyboard_event(), 0), WAIT_OBJECT_0);
    succeeded(driver::read_keyboard_input(*context, keys, 256));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].make_code, 3);
    EXPECT_EQ(keys[0].source_id, 4u);
    EXPECT_EQ(WaitForSingleObject(context->keyboard_event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    succeeded(driver::read_keyboard_input(*context, keys, 256));
    EXPECT_TRUE(keys.empty());

    driver_double::produce_mouse(mouse_record(6, -7, 8, 0x0001, 5));
    std::vector<MouseInputRecord> moves;
    succeeded(driver::read_mouse_input(*context, moves, 0));
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].last_x, -7);
    EXPECT_EQ(moves[0].button_flags, 0x0001);
    EXPECT_EQ(driver_double::contexts()[0].reads_completed, 4u);
}

TEST_F(InputTest, BatchesOfAnySizeFollowOneAnotherIntoOneList) {
    for (int code = 0; code < 300; ++code) {
        driver_double::produce_keyboard(keyboard_record(1, static_cast<std::uint16_t>(code)));
    }
    std::vector<KeyboardInputRecord> keys;
    const struct {
        std::uint32_t max_count;
        std::uint16_t first;
        std::size_t count;
    } reads[] = {{256, 0, 256}, {2, 256, 2}, {1, 258, 1}, {0, 259, 41}, {256, 0, 0}};
    for (const auto& read : reads) {
        succeeded(driver::read_keyboard_input(*context, keys, read.max_count));
        ASSERT_EQ(keys.size(), read.count);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].make_code, read.first + i);
        }
    }
}

TEST_F(InputTest, ReadsOfferRoomForAtMost8192RecordsAndPassTheCountOn) {
    const struct {
        std::uint32_t max_count;
        std::uint32_t room;
    } cases[] = {{0, 8192},    {1, 1},        {256, 256},        {8192, 8192},
                 {8193, 8192}, {10000, 8192}, {0xFFFFFFFF, 8192}};
    std::vector<KeyboardInputRecord> keys;
    std::vector<MouseInputRecord> moves;
    for (const auto& example : cases) {
        SCOPED_TRACE(example.max_count);
        driver_double::clear_requests();
        succeeded(driver::read_keyboard_input(*context, keys, example.max_count));
        succeeded(driver::read_mouse_input(*context, moves, example.max_count));
        const auto requests = driver_double::requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].code, 0x8349E804u);
        EXPECT_EQ(requests[0].output_size, example.room * 40);
        EXPECT_EQ(requests[1].code, 0x8349E808u);
        EXPECT_EQ(requests[1].output_size, example.room * 48);
        for (const auto& request : requests) {
            ASSERT_EQ(request.input.size(), sizeof(ReadRequest));
            ReadRequest sent{};
            std::memcpy(&sent, request.input.data(), sizeof sent);
            EXPECT_EQ(sent.interface_version, 4u);
            EXPECT_EQ(sent.requested_count, example.max_count);
        }
    }
}

TEST_F(InputTest, MalformedOrFailedReadsLeaveTheListEmpty) {
    const struct {
        const char* name;
        std::size_t bytes;
        std::uint32_t max_count;
        std::optional<DWORD> claimed;
    } malformed[] = {{"41 bytes", 41, 256, std::nullopt},
                     {"39 bytes", 39, 256, std::nullopt},
                     {"two records where one was asked", 80, 1, 80}};
    for (const auto& example : malformed) {
        SCOPED_TRACE(example.name);
        std::vector<KeyboardInputRecord> keys{keyboard_record(1, 1), keyboard_record(1, 2)};
        driver_double::override_reply(driver::IOCTL_READ_KEYBOARD, std::vector<std::uint8_t>(example.bytes),
                                      example.claimed, Times::once);
        expect_windows_failure([&] { return driver::read_keyboard_input(*context, keys, example.max_count); },
                               ERROR_INVALID_DATA, "Invalid Quarrow input response");
        EXPECT_TRUE(keys.empty());
    }
    std::vector<MouseInputRecord> moves{mouse_record(1, 1, 1)};
    driver_double::override_reply(driver::IOCTL_READ_MOUSE, std::vector<std::uint8_t>(49), std::nullopt,
                                  Times::once);
    expect_windows_failure([&] { return driver::read_mouse_input(*context, moves, 256); }, ERROR_INVALID_DATA,
                           "Invalid Quarrow input response");
    EXPECT_TRUE(moves.empty());

    moves = {mouse_record(1, 1, 1)};
    driver_double::fail_request(driver::IOCTL_READ_MOUSE, ERROR_GEN_FAILURE);
    expect_windows_failure([&] { return driver::read_mouse_input(*context, moves, 256); }, ERROR_GEN_FAILURE,
                           "Quarrow DeviceIoControl");
    EXPECT_TRUE(moves.empty());

    // A reply of no bytes is an empty batch.
    moves = {mouse_record(1, 1, 1)};
    driver_double::override_reply(driver::IOCTL_READ_MOUSE, {}, std::nullopt, Times::once);
    succeeded(driver::read_mouse_input(*context, moves, 256));
    EXPECT_TRUE(moves.empty());
}

TEST_F(InputTest, ReadsOfOneFamilyFromTwoThreadsNeverShareARecord) {
    constexpr int produced = 4000;
    std::atomic<bool> done{false};
    std::vector<std::uint16_t> seen[2];
    auto reader = [&](std::vector<std::uint16_t>& codes) {
        std::vector<KeyboardInputRecord> keys;
        while (!done.load() || WaitForSingleObject(context->keyboard_event(), 0) == WAIT_OBJECT_0) {
            succeeded(driver::read_keyboard_input(*context, keys, 7));
            for (const auto& key : keys) {
                codes.push_back(key.make_code);
            }
        }
    };
    std::thread first(reader, std::ref(seen[0]));
    std::thread second(reader, std::ref(seen[1]));
    for (int i = 0; i < produced; ++i) {
        driver_double::produce_keyboard(keyboard_record(1, static_cast<std::uint16_t>(i)));
    }
    done = true;
    first.join();
    second.join();
    std::vector<bool> read(produced, false);
    for (const auto& codes : seen) {
        for (std::size_t i = 1; i < codes.size(); ++i) {
            EXPECT_LT(codes[i - 1], codes[i]); // each reader sees the queue's order
        }
        for (const std::uint16_t code : codes) {
            EXPECT_FALSE(read[code]) << code;
            read[code] = true;
        }
    }
    EXPECT_EQ(std::count(read.begin(), read.end(), true), produced);
}

} // namespace
} // namespace quarrow::test
