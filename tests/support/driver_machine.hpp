#pragma once
// Test helpers for a machine whose QuarrowKeyboardMouse driver is the driver double.

#include "driver/protocol.hpp"
#include "driver_double/scripting.hpp"
#include "errors/result.hpp"
#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace quarrow::test {

// The driver double installed as the process's driver and reset to a fresh machine's driver for the
// length of a test; reset again afterwards.
class DriverMachine {
public:
    DriverMachine();
    DriverMachine(const DriverMachine&) = delete;
    DriverMachine& operator=(const DriverMachine&) = delete;
    ~DriverMachine();

    void add_keyboard(std::uint32_t source_id, std::uint32_t instance_key,
                      const wide_string& hardware_id = {}, std::uint32_t readiness_state = 4) const;
    void add_mouse(std::uint32_t source_id, std::uint32_t instance_key, const wide_string& hardware_id = {},
                   std::uint32_t readiness_state = 4) const;
};

// The system's functions in the driver table for the length of a test (no driver on the machine); the
// double's table again afterwards.
class SystemDriver {
public:
    SystemDriver();
    SystemDriver(const SystemDriver&) = delete;
    SystemDriver& operator=(const SystemDriver&) = delete;
    ~SystemDriver();
};

driver::KeyboardInputRecord keyboard_record(std::uint32_t source_id, std::uint16_t code,
                                            std::uint16_t state = 0, std::uint32_t information = 0);
driver::MouseInputRecord mouse_record(std::uint32_t source_id, std::int32_t x, std::int32_t y,
                                      std::uint16_t button_flags = 0, std::uint32_t information = 0);

// Handles the process has open: the simulated kernel's count, or the system's count under Windows.
std::size_t open_handle_count();

// The open handle count once it equals `expected`, or as it stands after about a second of looks: the
// handle of a thread that a test joined may still be open for a moment under Wine. A handle left open
// for good still shows.
std::size_t open_handle_count_settled(std::size_t expected);

// A test on the driver double that checks, as it ends, that it left no kernel handle and no handle of
// the driver open.
class DriverTest : public ::testing::Test {
protected:
    DriverMachine machine;
    const std::size_t handles_before = open_handle_count();

    void TearDown() override {
        EXPECT_EQ(open_handle_count(), handles_before);
        EXPECT_EQ(driver_double::open_driver_handles(), 0u);
    }
};

// What a Windows failure raised with this message and code says.
std::string windows_failure_text(const std::string& message, DWORD code);

// The value of a Result that must have succeeded. A failure fails the test and ends the program at once,
// since there is no value to go on with.
template <typename Value> Value succeeded(Result<Value> result) {
    if (result.failed()) {
        ADD_FAILURE() << "unexpected failure " << result.failure().code << " \"" << result.failure().text
                      << "\"";
        std::abort();
    }
    return std::move(result.value());
}

inline void succeeded(Result<void> result) {
    if (result.failed()) {
        ADD_FAILURE() << "unexpected failure " << result.failure().code << " \"" << result.failure().text
                      << "\"";
        std::abort();
    }
}

// Runs `call` and checks that the Result it answers is a Windows failure with this code and message.
template <typename Call> void expect_windows_failure(Call&& call, DWORD code, const std::string& message) {
    const auto result = call();
    if (!result.failed()) {
        ADD_FAILURE() << "expected a failure " << code << " \"" << message << "\"";
        return;
    }
    EXPECT_EQ(result.failure().kind, FailureKind::windows) << result.failure().text;
    EXPECT_EQ(result.failure().code, code) << result.failure().text;
    EXPECT_EQ(result.failure().text, message);
}

// The same for an argument failure (87) with this message.
template <typename Call> void expect_argument_failure(Call&& call, const std::string& message) {
    const auto result = call();
    if (!result.failed()) {
        ADD_FAILURE() << "expected the argument failure \"" << message << "\"";
        return;
    }
    EXPECT_EQ(result.failure().kind, FailureKind::argument) << result.failure().text;
    EXPECT_EQ(result.failure().code, 87U);
    EXPECT_EQ(result.failure().text, message);
}

} // namespace quarrow::test
