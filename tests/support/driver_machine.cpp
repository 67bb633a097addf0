#include "support/driver_machine.hpp"

#include "driver/driver_operations.hpp"
#include "driver_double/driver_double.hpp"
#include "platform/windows_error.hpp"
#include "support/raised_exceptions.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#if !defined(_WIN32)
#include "sim/kernel/handles.hpp"
#endif

namespace quarrow::test {
namespace {

void add(std::uint32_t family, std::uint32_t source_id, std::uint32_t instance_key,
         const wide_string& hardware_id, std::uint32_t readiness_state) {
    driver_double::ListedDevice device;
    device.family = family;
    device.source_id = source_id;
    device.instance_key = instance_key;
    device.hardware_id = hardware_id;
    device.readiness_state = readiness_state;
    driver_double::add_device(device);
}

} // namespace

DriverMachine::DriverMachine() {
    driver_double::install();
    driver_double::reset();
}

DriverMachine::~DriverMachine() {
    driver_double::reset();
}

void DriverMachine::add_keyboard(std::uint32_t source_id, std::uint32_t instance_key,
                                 const wide_string& hardware_id, std::uint32_t readiness_state) const {
    add(driver::keyboard_family, source_id, instance_key, hardware_id, readiness_state);
}

void DriverMachine::add_mouse(std::uint32_t source_id, std::uint32_t instance_key,
                              const wide_string& hardware_id, std::uint32_t readiness_state) const {
    add(driver::mouse_family, source_id, instance_key, hardware_id, readiness_state);
}

SystemDriver::SystemDriver() {
    driver::install_driver_operations(driver::system_driver_operations());
}

SystemDriver::~SystemDriver() {
    driver_double::install();
}

driver::KeyboardInputRecord keyboard_record(std::uint32_t source_id, std::uint16_t code, std::uint16_t state,
                                            std::uint32_t information) {
    driver::KeyboardInputRecord record{};
    record.source_id = source_id;
    record.make_code = code;
    record.flags = state;
    record.extra_information = information;
    return record;
}

driver::MouseInputRecord mouse_record(std::uint32_t source_id, std::int32_t x, std::int32_t y,
                                      std::uint16_t button_flags, std::uint32_t information) {
    driver::MouseInputRecord record{};
    record.source_id = source_id;
    record.last_x = x;
    record.last_y = y;
    record.button_flags = button_flags;
    record.extra_information = information;
    return record;
}

#if defined(_WIN32)
namespace {

// The runtime and Wine open some handles of their own the first time a thread is joined, a device path is
// looked up or an exception is thrown, and GoogleTest does the same the first time a thread keeps a trace;
// all of them stay for the life of the process. They are opened once,
// before the first count, so that counts taken around the code under test see only what that code leaves
// open.
void open_the_systems_own_handles() {
    static const bool opened = [] {
        std::thread([] {}).join();
        // Two threads that run at the same time open one more, at a moment of their own: enough rounds of
        // them make sure it exists before the first count.
        for (int round = 0; round < 20; ++round) {
            std::atomic<bool> start{false};
            const auto spin = [&start] {
                while (!start.load()) {
                }
            };
            std::thread first(spin);
            std::thread second(spin);
            start = true;
            first.join();
            second.join();
        }
        const HANDLE missing = CreateFileW(L"\\\\.\\QuarrowKeyboardMouse.Missing", GENERIC_READ, 0, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (missing != INVALID_HANDLE_VALUE) {
            CloseHandle(missing);
        }
        { SCOPED_TRACE("opening the system's own handles"); }
        // The exception is the point here: its handles are opened before the first count.
        const RaisingOnPurpose on_purpose;
        try {
            raise_windows_error("Warm-up", ERROR_FILE_NOT_FOUND);
        } catch (const std::system_error&) {
        }
        return true;
    }();
    (void)opened;
}

} // namespace
#endif

std::size_t open_handle_count_settled(std::size_t expected) {
    std::size_t count = open_handle_count();
    for (int look = 0; look < 100 && count != expected; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = open_handle_count();
    }
    return count;
}

std::size_t open_handle_count() {
#if defined(_WIN32)
    open_the_systems_own_handles();
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) {
        return count;
    }
    // Wine answers 0 whatever is open. Its handle values are multiples of 4, handed out lowest first, so
    // probing the values from the bottom until a long run of unused ones finds every open handle.
    std::size_t open = 0;
    std::size_t unused_run = 0;
    for (std::uintptr_t value = 4; unused_run < 1024; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++open;
            unused_run = 0;
        } else {
            ++unused_run;
        }
    }
    return open;
#else
    return sim::kernel::open_handle_count();
#endif
}

std::string windows_failure_text(const std::string& message, DWORD code) {
    return message + ": " + windows_category().message(static_cast<int>(code));
}

} // namespace quarrow::test
