// Creating, stopping and destroying interception contexts, below the JSON layer: handles, the machine-wide
// ownership marker, the setup pass's verdict, how capture ends and what a stopped or destroyed context
// answers.

#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/setup_verdict.hpp"
#include "capture/stop.hpp"
#include "capture_machine.hpp"
#include "codec/strokes.hpp"
#include "driver/driver_operations.hpp"
#include "driver_double/driver_double.hpp"
#include "errors/last_error.hpp"
#include "support/capture_marker.hpp"
#include "support/peer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include "support/sim_machine.hpp"
#endif

namespace quarrow::test {
namespace {

namespace capture = quarrow::capture;

constexpr const char* marker_name = "Global\\Brenholt.QuarrowKeyboardMouse.RurarozuRavire";
constexpr const char* stopped_message = "Capture stopped; close/reopen after resolving the error";

void expect_recorded(DWORD windows_last_error, DWORD code, const std::string& text) {
    EXPECT_EQ(errors::last_error_code(), code);
    EXPECT_EQ(std::string(errors::last_error_message()), text);
    EXPECT_EQ(windows_last_error, code);
}

// The thread's Windows last-error value is read first: composing the expected text calls the system.
#define EXPECT_LAST_ERROR(code, text)                                                                        \
    do {                                                                                                     \
        const DWORD windows_last_error = GetLastError();                                                     \
        expect_recorded(windows_last_error, code, text);                                                     \
    } while (false)

void expect_success() {
    EXPECT_LAST_ERROR(0, "");
}

class LifecycleTest : public testing::Test {
protected:
    CaptureMachine machine;
};

TEST_F(LifecycleTest, HandlesCountUpAndAFailedCreationConsumesNone) {
    const capture::InterceptionContext first = capture::context_create();
    EXPECT_EQ(first, 1U);
    expect_success();
    EXPECT_FALSE(capture_marker_free());

    // A second context while one exists in this process: refused by the marker.
    EXPECT_EQ(capture::context_create(), 0U);
    EXPECT_LAST_ERROR(
        170, recorded_windows_failure("Another AutoHotkey/Node bridge is running; close it first", 170));
    EXPECT_EQ(capture::context_get_filter(first, 1), 0) << "the existing context goes on";
    expect_success();

    capture::context_destroy(first);
    expect_success();
    EXPECT_TRUE(capture_marker_free()) << "teardown frees the marker's name";
    EXPECT_EQ(capture::context_create(), 2U);
    capture::context_destroy(2);
}

TEST_F(LifecycleTest, DestroyingTwiceRecords6WithTheComponentLabel) {
    const auto context = capture::context_create();
    capture::context_destroy(context);
    capture::context_destroy(context);
    EXPECT_LAST_ERROR(6, recorded_text("Quarrow", 6));
    capture::context_destroy(0);
    EXPECT_LAST_ERROR(6, recorded_text("Quarrow", 6));
}

TEST_F(LifecycleTest, EveryOperationOnADestroyedHandleAnswersCaptureIsClosed) {
    const auto context = capture::context_create();
    capture::context_destroy(context);
    const std::string closed = recorded_windows_failure("Capture is closed", 6);
    std::array<quarrow::codec::KeyboardStroke, 1> strokes{};
    std::array<char, 64> buffer{};

    EXPECT_EQ(capture::context_get_precedence(context, 1), 0);
    EXPECT_LAST_ERROR(6, closed);
    capture::context_set_precedence(context, 1, 0);
    EXPECT_LAST_ERROR(6, closed);
    EXPECT_EQ(capture::context_get_filter(context, 1), 0);
    EXPECT_LAST_ERROR(6, closed);
    capture::context_set_filter(context, &capture::is_keyboard_device, 1);
    EXPECT_LAST_ERROR(6, closed);
    EXPECT_EQ(capture::context_wait(context, 0), 0);
    EXPECT_LAST_ERROR(6, closed);
    EXPECT_EQ(capture::context_wait(context, INFINITE), 0);
    EXPECT_LAST_ERROR(6, closed);
    EXPECT_EQ(capture::context_receive(context, 1, strokes.data(), 1), 0U);
    EXPECT_LAST_ERROR(6, closed);
    EXPECT_EQ(capture::context_send(context, 1, strokes.data(), 1), 0U);
    EXPECT_LAST_ERROR(6, closed);
    EXPECT_EQ(capture::context_hardware_id(context, 1, buffer.data(), buffer.size()), 0U);
    EXPECT_LAST_ERROR(6, closed);
    capture::context_cancel(context);
    EXPECT_LAST_ERROR(6, closed);
}

TEST_F(LifecycleTest, AnotherProcessHoldingTheMarkerRefusesCreation) {
    Peer peer;
    ASSERT_EQ(peer.send(std::string("create ") + marker_name), "ok 0");
    EXPECT_EQ(capture::context_create(), 0U);
    EXPECT_LAST_ERROR(
        170, recorded_windows_failure("Another AutoHotkey/Node bridge is running; close it first", 170));
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);
    ASSERT_EQ(peer.send(std::string("close ") + marker_name), "ok");
    const auto context = capture::context_create();
    EXPECT_EQ(context, 1U) << "the refused creation consumed no handle";
    capture::context_destroy(context);
}

TEST_F(LifecycleTest, CreationFailsWhereTheDriverCannotBeOpened) {
    driver_double::set_installed(false);
    EXPECT_EQ(capture::context_create(), 0U);
    // The setup pass ends with the driver's version query, which cannot open the driver.
    EXPECT_LAST_ERROR(2, recorded_windows_failure(
                             "Driver initialization failed; run Setup and restart Windows if requested", 2));
    EXPECT_TRUE(capture_marker_free());
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);
}

TEST_F(LifecycleTest, APendingRestartRefusesCreationWith3010) {
    HKEY key = nullptr;
    const wide_string path = WIDE("SOFTWARE\\QuarrowKeyboardMouse\\PendingDeviceRestart");
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(
        RegSetValueExW(key, WIDE("Required"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
        ERROR_SUCCESS);
    RegCloseKey(key);

    EXPECT_EQ(capture::context_create(), 0U);
    EXPECT_LAST_ERROR(3010,
                      recorded_windows_failure(
                          "Driver initialization failed; run Setup and restart Windows if requested", 3010));
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0), ERROR_SUCCESS);
    EXPECT_TRUE(capture_marker_free());
}

TEST_F(LifecycleTest, CancelStopsCaptureForGoodButNotPrecedence) {
    const auto context = capture::context_create();
    capture::context_cancel(context);
    expect_success();
    EXPECT_EQ(capture::context_get_filter(context, 1), 0);
    EXPECT_LAST_ERROR(995, recorded_windows_failure(stopped_message, 995));
    EXPECT_EQ(capture::context_get_precedence(context, 1), 0);
    expect_success();
    capture::context_set_precedence(context, 20, 0);
    expect_success();
    capture::context_cancel(context);
    expect_success();
    // The capture thread leaves and releases the driver.
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    capture::context_destroy(context);
    expect_success();
}

// Stopping does not rest on the cancellation event alone, which the system may fail to set: a stop
// request without the event ends the capture thread all the same, while input keeps arriving and while
// none does.
TEST_F(LifecycleTest, AStopRequestWithoutTheCancellationEventEndsCapture) {
    for (const bool input_flows : {false, true}) {
        SCOPED_TRACE(input_flows ? "input flows" : "no input");
        machine.add_keyboard(1, 10);
        const auto context = capture::context_create();
        ASSERT_NE(context, 0U);
        const auto session = succeeded(capture::find_session(context));
        std::atomic<bool> producing{input_flows};
        std::thread producer([&] {
            while (producing.load()) {
                machine.key(1, 30);
                Sleep(1);
            }
        });
        if (!input_flows) {
            // The thread waits for input before it is asked to stop.
            machine.settle();
        }
        capture::request_stop(*session);
        EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
        EXPECT_NE(WaitForSingleObject(session->cancel_event.get(), 0), WAIT_OBJECT_0);
        producing.store(false);
        producer.join();
        capture::context_destroy(context);
        expect_success();
        driver_double::reset();
    }
}

TEST_F(LifecycleTest, DestroyWakesAnInfiniteWaitOnAnotherThread) {
    const auto context = capture::context_create();
    std::atomic<bool> returned{false};
    DWORD code = 0;
    std::string text;
    std::int32_t device = -1;
    std::thread waiter([&] {
        device = capture::context_wait(context, INFINITE);
        code = errors::last_error_code();
        text = errors::last_error_message();
        returned = true;
    });
    // Once the waiter holds its own reference to the session, its wait ends by the destruction alone.
    EXPECT_TRUE(eventually([&] { return succeeded(capture::find_session(context)).use_count() >= 3; }));
    Sleep(20);
    EXPECT_FALSE(returned.load());
    capture::context_destroy(context);
    waiter.join();
    EXPECT_EQ(device, 0);
    EXPECT_EQ(code, 995U);
    EXPECT_EQ(text, recorded_windows_failure(stopped_message, 995));
    EXPECT_TRUE(capture_marker_free()) << "the session went with the wait's reference";
}

TEST_F(LifecycleTest, RevocationEndsCaptureWith995) {
    machine.add_keyboard(1, 1);
    const auto context = capture::context_create();
    driver_double::revoke();
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_EQ(capture::context_wait(context, 0), 0);
    EXPECT_LAST_ERROR(995, recorded_windows_failure(stopped_message, 995));
    capture::context_destroy(context);
}

TEST_F(LifecycleTest, TheQueueBoundEndsCaptureWith111WhileOtherStrokesFlow) {
    machine.add_keyboard(1, 1);
    machine.add_mouse(2, 2);
    const auto context = capture::context_create();
    capture::context_set_filter(context, &capture::is_keyboard_device, 0x0001);
    for (std::uint16_t i = 0; i < 8192; ++i) {
        machine.key(1, 30, 0, i);
        if (i % 1000 == 0) {
            machine.mouse(2, 1, 1); // not selected: forwarded
            machine.key(1, 30, 1);  // key up, not selected
            // Keeps the driver's own queue (8,192 records) from filling up.
            machine.settle();
        }
    }
    machine.settle();
    EXPECT_EQ(capture::context_wait(context, 0), 1);
    EXPECT_EQ(machine.take_system().size(), 18U);
    EXPECT_EQ(driver_double::open_driver_handles(), 1U);

    machine.mouse(2, 5, 5); // still forwarded
    machine.take_system(1);
    machine.key(1, 31); // the 8,193rd selected stroke
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_EQ(capture::context_get_filter(context, 1), 0);
    EXPECT_LAST_ERROR(111, recorded_windows_failure(stopped_message, 111));
    capture::context_destroy(context);
}

// The stroke that finds the queues full and the rest of its batch are the user's input: they reach the
// system once each, in order, and capture still ends with 111.
TEST_F(LifecycleTest, TheQueueBoundHandsTheRestOfTheBatchToTheSystem) {
    machine.add_keyboard(1, 1);
    const auto context = capture::context_create();
    capture::context_set_filter(context, &capture::is_keyboard_device, 0x0001);
    constexpr std::uint32_t room = 150;
    for (std::uint32_t i = 0; i < 8192 - room; ++i) {
        machine.key(1, 30, 0, 100000 + i);
        if (i % 1000 == 999) {
            machine.settle(); // keeps the driver's own queue from filling up
        }
    }
    machine.settle();
    ASSERT_TRUE(machine.take_system().empty());

    // Held, the driver lock keeps the capture thread from reading until the whole batch is queued.
    constexpr std::uint32_t batch = 300;
    {
        const auto session = succeeded(capture::find_session(context));
        const std::lock_guard io(session->io_lock);
        for (std::uint32_t i = 0; i < batch; ++i) {
            machine.key(1, 30, 0, i);
        }
    }
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    const auto system = machine.take_system(batch - room);
    ASSERT_EQ(system.size(), batch - room);
    for (std::uint32_t i = 0; i < system.size(); ++i) {
        EXPECT_EQ(system[i].keyboard.extra_information, room + i) << "record " << i;
    }
    EXPECT_EQ(capture::context_wait(context, 0), 0);
    EXPECT_LAST_ERROR(111, recorded_windows_failure(stopped_message, 111));
    capture::context_destroy(context);
    EXPECT_TRUE(machine.take_system().empty());
}

// Capture that ends on a failure in the middle of a batch hands the rest of the batch to the system in
// order, and the failure stays the stop code. The batch: (1) key down, (2) key up, (3) key down from a
// keyboard plugged in after creation, (4) key up, (5) key down; key-ups are selected, so the records
// that reach the driver are 1, 3 and 5, and 3 costs a device refresh first. A record the driver did not
// take is handed back too, and a refusal during the hand-back is tried again and does not end it; what
// never goes is counted.
struct MidBatchFailure {
    const char* name;
    void (*arrange)();
    DWORD stop_code;
    std::vector<std::uint32_t> reached; // the records that reach the system, in order
    std::uint64_t undelivered = 0;
};

using driver_double::Times;
constexpr DWORD send_keyboard = driver::IOCTL_SEND_KEYBOARD;

const MidBatchFailure mid_batch_failures[] = {
    // Record 3's send is refused; it goes again with the hand-back, the queued record 4 and record 5
    // after it.
    {"ForwardRefused",
     [] { driver_double::fail_request(send_keyboard, 1167, Times::once, 2); },
     1167,
     {1, 3, 4, 5}},
    {"ForwardNotAccepted",
     [] { driver_double::limit_send(send_keyboard, 0, 0, Times::once, 2); },
     13,
     {1, 3, 4, 5}},
    // The driver took record 3 but answered an error: it is not sent a second time.
    {"ForwardTakenWithAnError",
     [] { driver_double::limit_send(send_keyboard, 1, driver::status_device_busy, Times::once, 2); },
     170,
     {1, 3, 4, 5}},
    {"FirstForwardRefused",
     [] { driver_double::fail_request(send_keyboard, 1167, Times::once, 1); },
     1167,
     {1, 2, 3, 4, 5}},
    // The refresh for record 3 fails: record 3 itself is handed back too.
    {"RefreshFails",
     [] { driver_double::fail_request(driver::IOCTL_GET_DEVICE_SNAPSHOT, 5); },
     5,
     {1, 3, 4, 5}},
    {"RefreshMalformed",
     [] {
         driver_double::override_reply(driver::IOCTL_GET_DEVICE_SNAPSHOT, std::vector<std::uint8_t>(15), {},
                                       Times::once);
     },
     13,
     {1, 3, 4, 5}},
    // Two refusals in a row: the second meets the hand-back, which tries the record again and goes on;
    // the first failure is the reason.
    {"HandBackRefusedOnce",
     [] {
         driver_double::fail_request(send_keyboard, 1167, Times::once, 2);
         driver_double::fail_request(send_keyboard, 5, Times::once, 1);
     },
     1167,
     {1, 3, 4, 5}},
    // Three in a row: record 3 goes on its last try.
    {"HandBackRefusedTwice",
     [] {
         driver_double::fail_request(send_keyboard, 1167, Times::once, 2);
         driver_double::fail_request(send_keyboard, 5, Times::once, 1);
         driver_double::limit_send(send_keyboard, 0, 0, Times::once, 1);
     },
     1167,
     {1, 3, 4, 5}},
    // Four: record 3 never goes, and is counted; the hand-back goes on with 4 and 5.
    {"HandBackRefusedOnEveryTry",
     [] {
         driver_double::fail_request(send_keyboard, 1167, Times::once, 2);
         driver_double::fail_request(send_keyboard, 5, Times::once, 1);
         driver_double::fail_request(send_keyboard, 5, Times::once, 1);
         driver_double::fail_request(send_keyboard, 5, Times::once, 1);
     },
     1167,
     {1, 4, 5},
     1},
    // The driver takes nothing any more: the whole rest is counted.
    {"HandBackRefusedForGood",
     [] {
         driver_double::fail_request(send_keyboard, 1167, Times::once, 2);
         driver_double::fail_request(send_keyboard, 5, Times::always, 1);
     },
     1167,
     {1},
     3},
};

void PrintTo(const MidBatchFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class MidBatchFailureTest : public testing::TestWithParam<MidBatchFailure> {
protected:
    CaptureMachine machine;
};

TEST_P(MidBatchFailureTest, HandsTheRestOfTheBatchToTheSystem) {
    const MidBatchFailure& c = GetParam();
    machine.add_keyboard(1, 1);
    const auto context = capture::context_create();
    ASSERT_NE(context, 0U);
    capture::context_set_filter(context, &capture::is_keyboard_device, 0x0002);
    machine.add_keyboard(2, 2);
    c.arrange();
    {
        // The capture thread cannot read while this is held: the five records make one batch.
        const auto session = succeeded(capture::find_session(context));
        const std::lock_guard io(session->io_lock);
        machine.key(1, 30, 0, 1);
        machine.key(1, 30, 1, 2);
        machine.key(2, 31, 0, 3);
        machine.key(1, 30, 1, 4);
        machine.key(1, 32, 0, 5);
    }
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    std::vector<std::uint32_t> reached;
    for (const auto& record : machine.take_system()) {
        EXPECT_EQ(record.origin, driver_double::SystemRecord::Origin::sent);
        reached.push_back(record.keyboard.extra_information);
    }
    EXPECT_EQ(reached, c.reached);
    EXPECT_EQ(capture::context_delivery(context).undelivered, c.undelivered);
    EXPECT_EQ(capture::context_wait(context, 0), 0);
    EXPECT_LAST_ERROR(c.stop_code, recorded_windows_failure(stopped_message, c.stop_code));
    capture::context_destroy(context);
}

INSTANTIATE_TEST_SUITE_P(Capture, MidBatchFailureTest, testing::ValuesIn(mid_batch_failures),
                         [](const testing::TestParamInfo<MidBatchFailure>& info) {
                             return std::string(info.param.name);
                         });

// A failure inside the capture thread ends capture with its code as the stop code.
struct ThreadFailure {
    const char* name;
    void (*arrange)();
    DWORD stop_code;
    // Input from a source that no slot knows makes the thread take a device snapshot first.
    bool unknown_source;
};

std::vector<std::uint8_t> bytes(std::size_t count) {
    return std::vector<std::uint8_t>(count, 0);
}

const ThreadFailure thread_failures[] = {
    {"ReadFails", [] { driver_double::fail_request(driver::IOCTL_READ_KEYBOARD, 5); }, 5, false},
    {"ReadReplyMalformed", [] { driver_double::override_reply(driver::IOCTL_READ_KEYBOARD, bytes(41)); }, 13,
     false},
    {"ForwardFails", [] { driver_double::fail_request(driver::IOCTL_SEND_KEYBOARD, 1167); }, 1167, false},
    // The driver client reports a send that accepted less than it was given as malformed.
    {"ForwardNotAccepted", [] { driver_double::limit_send(driver::IOCTL_SEND_KEYBOARD, 0, 0); }, 13, false},
    {"ForwardBusy",
     [] { driver_double::limit_send(driver::IOCTL_SEND_KEYBOARD, 0, driver::status_device_busy); }, 170,
     false},
    {"SnapshotFails", [] { driver_double::fail_request(driver::IOCTL_GET_DEVICE_SNAPSHOT, 5); }, 5, true},
    {"SnapshotMalformed", [] { driver_double::override_reply(driver::IOCTL_GET_DEVICE_SNAPSHOT, bytes(15)); },
     13, true},
};

void PrintTo(const ThreadFailure& failure, std::ostream* out) {
    *out << failure.name;
}

class ThreadFailureTest : public testing::TestWithParam<ThreadFailure> {
protected:
    CaptureMachine machine;
};

TEST_P(ThreadFailureTest, EndsCaptureWithItsCode) {
    machine.add_keyboard(1, 1);
    const auto context = capture::context_create();
    ASSERT_NE(context, 0U);
    GetParam().arrange();
    // Source 2 is unknown, which makes the thread refresh its devices before forwarding.
    machine.key(GetParam().unknown_source ? 2 : 1, 30, 1);
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_EQ(capture::context_wait(context, 0), 0);
    EXPECT_LAST_ERROR(GetParam().stop_code, recorded_windows_failure(stopped_message, GetParam().stop_code));
    capture::context_destroy(context);
}

INSTANTIATE_TEST_SUITE_P(Capture, ThreadFailureTest, testing::ValuesIn(thread_failures),
                         [](const testing::TestParamInfo<ThreadFailure>& info) {
                             return std::string(info.param.name);
                         });

#if !defined(_WIN32)
TEST_F(LifecycleTest, AFailedWaitEndsCaptureWithTheSystemsCode) {
    const auto context = capture::context_create();
    sim_control({{"action", "fault"}, {"function", "WaitForMultipleObjects"}, {"error", 1460}});
    // The thread's current wait is already under way; input ends it and the next wait fails.
    machine.add_keyboard(1, 1);
    machine.key(1, 30);
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_EQ(capture::context_get_filter(context, 1), 0);
    EXPECT_LAST_ERROR(1460, recorded_windows_failure(stopped_message, 1460));
    capture::context_destroy(context);
}

TEST_F(LifecycleTest, WithoutAdministratorRightsCreationFailsWith5) {
    sim_control({{"action", "admin"}, {"admin", false}});
    EXPECT_EQ(capture::context_create(), 0U);
    EXPECT_LAST_ERROR(5, recorded_windows_failure(
                             "Driver initialization failed; run Setup and restart Windows if requested", 5));
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);
}
#endif

TEST(SetupVerdict, TheErrorComesFirstThenTheRestartThenNotReady) {
    struct Case {
        bool succeeded;
        bool restart_required;
        std::uint32_t error;
        std::uint32_t code;
    };
    const Case cases[] = {
        {true, false, 0, 0},  {true, true, 0, 3010},     {false, true, 0, 3010}, {false, false, 0, 21},
        {false, false, 5, 5}, {false, true, 1168, 1168}, {true, false, 87, 87},
    };
    for (const Case& c : cases) {
        setup::DeviceSetupReport report;
        report.succeeded = c.succeeded;
        report.restart_required = c.restart_required;
        report.error = c.error;
        EXPECT_EQ(capture::setup_refusal_code(report), c.code)
            << c.succeeded << " " << c.restart_required << " " << c.error;
    }
}

// A context that the driver operations below cancel from inside the capture thread's next keyboard read,
// after the driver has answered it: every record of that batch is examined with capture stopped.
std::atomic<capture::InterceptionContext> cancel_in_read{0};

BOOL WINAPI cancelling_io_control(HANDLE device, DWORD code, LPVOID input, DWORD input_size, LPVOID output,
                                  DWORD output_size, LPDWORD returned, LPOVERLAPPED overlapped) {
    const BOOL answered = driver_double::operations().device_io_control(
        device, code, input, input_size, output, output_size, returned, overlapped);
    if (code == driver::IOCTL_READ_KEYBOARD) {
        if (const capture::InterceptionContext context = cancel_in_read.exchange(0); context != 0) {
            capture::context_cancel(context);
        }
    }
    return answered;
}

TEST_F(LifecycleTest, StrokesOfABatchExaminedAfterCaptureStoppedAreForwarded) {
    machine.add_keyboard(1, 1);
    driver::DriverOperations cancelling = driver_double::operations();
    cancelling.device_io_control = &cancelling_io_control;
    driver::install_driver_operations(cancelling);
    const auto context = capture::context_create();
    ASSERT_NE(context, 0U);
    capture::context_set_filter(context, &capture::is_keyboard_device, 0xFFFF);
    {
        // The capture thread cannot read while this is held: the three records make one batch.
        const auto session = succeeded(capture::find_session(context));
        const std::lock_guard io(session->io_lock);
        for (std::uint32_t information = 1; information <= 3; ++information) {
            machine.key(1, 30, 0, information);
        }
        cancel_in_read = context;
    }
    EXPECT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 3U);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(system[i].origin, driver_double::SystemRecord::Origin::sent) << i;
        EXPECT_EQ(system[i].keyboard.extra_information, i + 1);
    }
    EXPECT_EQ(capture::context_get_filter(context, 1), 0);
    EXPECT_LAST_ERROR(995, recorded_windows_failure(stopped_message, 995));
    capture::context_destroy(context);
    driver_double::install();
}

// The driver operations of the double, watched: when the context's device handle closes, the marker
// must still be held, so that no new owner can start before the driver context has ended.
std::atomic<int> closes_with_marker_held{0};
std::atomic<int> closes_with_context{0};

BOOL WINAPI watched_close(HANDLE handle) {
    const bool had_context = !driver_double::contexts().empty();
    const BOOL closed = driver_double::operations().close_handle(handle);
    if (had_context && driver_double::contexts().empty()) {
        ++closes_with_context;
        if (!capture_marker_free()) {
            ++closes_with_marker_held;
        }
    }
    return closed;
}

TEST_F(LifecycleTest, TeardownEndsTheDriverContextBeforeTheMarkerAndLeavesNothingOpen) {
    open_system_handles_for_good();
    const std::size_t handles_before = open_handle_count();
    driver::DriverOperations watched = driver_double::operations();
    watched.close_handle = &watched_close;
    driver::install_driver_operations(watched);
    const auto context = capture::context_create();
    ASSERT_NE(context, 0U);
    EXPECT_GT(open_handle_count(), handles_before);
    capture::context_destroy(context);
    driver_double::install();
    EXPECT_EQ(closes_with_context.load(), 1);
    EXPECT_EQ(closes_with_marker_held.load(), 1);
    const auto closes = driver_double::closes();
    ASSERT_FALSE(closes.empty());
    EXPECT_TRUE(closes.back().events_open) << "the device handle closes before the context's events";
    EXPECT_TRUE(capture_marker_free());
#if defined(_WIN32)
    // The C++ runtime's mutexes may have made their kernel objects meanwhile (see the JSON session test).
    EXPECT_LE(open_handle_count(), handles_before + 2);
#else
    EXPECT_EQ(open_handle_count(), handles_before);
#endif
}

} // namespace
} // namespace quarrow::test
