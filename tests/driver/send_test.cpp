// Injecting records through the driver: chunks of at most 256, partial acceptance and status mapping.
#include "driver/input.hpp"
#include "support/driver_machine.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace quarrow::test {
namespace {

using driver::KeyboardInputRecord;
using driver::MouseInputRecord;
using driver_double::Times;

std::vector<KeyboardInputRecord> numbered_keys(std::size_t count) {
    std::vector<KeyboardInputRecord> keys;
    for (std::size_t i = 0; i < count; ++i) {
        KeyboardInputRecord key =
            keyboard_record(3, static_cast<std::uint16_t>(i), 0, static_cast<std::uint32_t>(i));
        key.driver_data[0] = 0x5A; // driver data travels unchanged
        keys.push_back(key);
    }
    return keys;
}

std::vector<DWORD> send_sizes(DWORD code) {
    std::vector<DWORD> sizes;
    for (const auto& request : driver_double::requests()) {
        if (request.code == code) {
            EXPECT_EQ(request.output_size, 8u);
            sizes.push_back(static_cast<DWORD>(request.input.size()));
        }
    }
    return sizes;
}

class SendTest : public ::testing::Test {
protected:
    DriverMachine machine;
    const std::size_t handles_before = open_handle_count();
    std::unique_ptr<driver::DriverContext> context;

    void SetUp() override {
        context = succeeded(driver::create_driver_context(3, 0)).context;
        driver_double::clear_requests();
    }

    void TearDown() override {
        context.reset();
        EXPECT_EQ(open_handle_count(), handles_before);
    }
};

TEST_F(SendTest, LongSendsGoInChunksOf256InOrder) {
    const auto keys = numbered_keys(600);
    const driver::SendResult result =
        succeeded(driver::send_keyboard_input(*context, keys.data(), keys.size()));
    EXPECT_EQ(result.sent, 600u);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(send_sizes(0x8349E81C), (std::vector<DWORD>{256 * 40, 256 * 40, 88 * 40}));
    const auto system = driver_double::take_system_log();
    ASSERT_EQ(system.size(), 600u);
    for (std::size_t i = 0; i < system.size(); ++i) {
        EXPECT_EQ(system[i].origin, driver_double::SystemRecord::Origin::sent);
        EXPECT_EQ(std::memcmp(&system[i].keyboard, &keys[i], sizeof keys[i]), 0) << i;
    }
}

TEST_F(SendTest, MouseRecordsGoTheirOwnWay) {
    std::vector<MouseInputRecord> moves(257, mouse_record(8, 1, -1, 0x0400));
    moves[0].button_data = static_cast<std::uint16_t>(-120);
    const driver::SendResult result =
        succeeded(driver::send_mouse_input(*context, moves.data(), moves.size()));
    EXPECT_EQ(result.sent, 257u);
    EXPECT_EQ(result.error, 0u);
    EXPECT_EQ(send_sizes(0x8349E820), (std::vector<DWORD>{256 * 48, 48}));
    const auto system = driver_double::take_system_log();
    ASSERT_EQ(system.size(), 257u);
    EXPECT_EQ(system[0].family, driver::mouse_family);
    EXPECT_EQ(static_cast<std::int16_t>(system[0].mouse.button_data), -120);
}

struct AcceptanceCase {
    const char* name;
    std::function<void()> driver_setup;
    std::uint64_t sent;
    std::uint32_t error;
    std::vector<DWORD> chunks;
};

TEST_F(SendTest, TheFirstShortOrFailedChunkEndsTheSend) {
    constexpr DWORD send = driver::IOCTL_SEND_KEYBOARD;
    const AcceptanceCase cases[] = {
        {"100 of the first 256 accepted",
         [] { driver_double::limit_send(send, 100, 0); },
         100,
         ERROR_INVALID_DATA,
         {256 * 40}},
        {"10 of the second chunk, device busy",
         [] {
             driver_double::limit_send(send, 256, 0);
             driver_double::limit_send(send, 10, 0x80000011);
         },
         266,
         ERROR_BUSY,
         {256 * 40, 256 * 40}},
        {"first request fails",
         [] { driver_double::fail_request(send, ERROR_ACCESS_DENIED); },
         0,
         ERROR_ACCESS_DENIED,
         {256 * 40}},
        {"second request fails",
         [] {
             driver_double::limit_send(send, 256, 0);
             driver_double::fail_request(send, ERROR_GEN_FAILURE);
         },
         256,
         ERROR_GEN_FAILURE,
         {256 * 40, 256 * 40}},
        {"all accepted with a failure status",
         [] { driver_double::limit_send(send, 256, 0xC0000022); },
         256,
         ERROR_ACCESS_DENIED,
         {256 * 40}},
        {"device gone",
         [] { driver_double::limit_send(send, 0, 0xC000009D); },
         0,
         ERROR_DEVICE_NOT_CONNECTED,
         {256 * 40}},
        {"reply of 4 bytes",
         [] { driver_double::override_reply(send, std::vector<std::uint8_t>(4), std::nullopt, Times::once); },
         0,
         ERROR_INVALID_DATA,
         {256 * 40}},
        {"more accepted than sent",
         [] {
             const std::vector<std::uint8_t> reply{1, 1, 0, 0, 0, 0, 0, 0}; // 257 accepted, status 0
             driver_double::override_reply(send, reply, std::nullopt, Times::once);
         },
         0,
         ERROR_INVALID_DATA,
         {256 * 40}},
    };
    const auto keys = numbered_keys(600);
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        driver_double::reset();
        example.driver_setup();
        const driver::SendResult result =
            succeeded(driver::send_keyboard_input(*context, keys.data(), keys.size()));
        EXPECT_EQ(result.sent, example.sent);
        EXPECT_EQ(result.error, example.error);
        EXPECT_EQ(send_sizes(send), example.chunks);
        // The driver injected exactly the accepted records, from the first.
        const auto system = driver_double::take_system_log();
        ASSERT_EQ(system.size(), example.sent);
        for (std::size_t i = 0; i < system.size(); ++i) {
            EXPECT_EQ(system[i].keyboard.make_code, keys[i].make_code);
        }
    }
}

TEST_F(SendTest, NothingToSendAndMissingRecords) {
    const driver::SendResult none = succeeded(driver::send_keyboard_input(*context, nullptr, 0));
    EXPECT_EQ(none.sent, 0u);
    EXPECT_EQ(none.error, 0u);
    const auto keys = numbered_keys(1);
    EXPECT_EQ(succeeded(driver::send_keyboard_input(*context, keys.data(), 0)).sent, 0u);
    EXPECT_TRUE(driver_double::requests().empty());
    expect_argument_failure([&] { return driver::send_mouse_input(*context, nullptr, 1); },
                            "Send: null input");
    EXPECT_TRUE(driver_double::requests().empty());
}

} // namespace
} // namespace quarrow::test
