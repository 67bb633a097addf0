// What only the simulated kernel has: its handle count, fault injection, the time scale, wait
// observation and the control actions.

#include "platform/owners.hpp"
#include "platform/win32.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/kernel.hpp"
#include "support/raised_exceptions.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using quarrow::unique_handle;
using quarrow::test::reset_machine;
using quarrow::test::sim_control;
using sim::kernel::open_handle_count;

// The failure value of CreateFileW and the current process's pseudo handle: the integer -1 as a handle.
const HANDLE minus_one = INVALID_HANDLE_VALUE; // NOLINT(performance-no-int-to-ptr)

class Kernel : public testing::Test {
protected:
    void TearDown() override { reset_machine(); }
};

TEST_F(Kernel, HandleCountFollowsCreationAndClose) {
    const std::size_t before = open_handle_count();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Quarrow.Count");
    HANDLE same = CreateMutexW(nullptr, FALSE, u"Global\\Quarrow.Count");
    EXPECT_EQ(open_handle_count(), before + 3);
    EXPECT_TRUE(CloseHandle(same));
    EXPECT_TRUE(CloseHandle(mutex));
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(open_handle_count(), before);
    // A failed close changes nothing.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(open_handle_count(), before);
}

TEST_F(Kernel, CloseRefusesThePseudoHandleValue) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(minus_one));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Each function fails as it fails on Windows, with the injected error, and then works again.
TEST_F(Kernel, InjectedFaultsFailEachFunctionOnce) {
    unique_handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    unique_handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    const HANDLE pair[] = {event.get(), mutex.get()};
    struct Case {
        const char* function;
        std::function<bool()> failed; // true when the call answered its failure value
        std::function<void()> undo;   // releases what a successful call obtained
    };
    const Case cases[] = {
        {"CreateEventW",
         [] {
             const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
             return h == nullptr || (CloseHandle(h), false);
         },
         [] {}},
        {"CreateMutexW",
         [] {
             const HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);
             return h == nullptr || (CloseHandle(h), false);
         },
         [] {}},
        {"SetEvent", [&] { return SetEvent(event.get()) == FALSE; }, [] {}},
        {"ResetEvent", [&] { return ResetEvent(event.get()) == FALSE; }, [&] { SetEvent(event.get()); }},
        {"WaitForSingleObject", [&] { return WaitForSingleObject(mutex.get(), 0) == WAIT_FAILED; },
         [&] { ReleaseMutex(mutex.get()); }},
        {"WaitForMultipleObjects", [&] { return WaitForMultipleObjects(2, pair, FALSE, 0) == WAIT_FAILED; },
         [] {}},
        {"ReleaseMutex",
         [&] {
             WaitForSingleObject(mutex.get(), 0);
             const bool failed = ReleaseMutex(mutex.get()) == FALSE;
             if (failed) {
                 ReleaseMutex(mutex.get());
             }
             return failed;
         },
         [] {}},
        {"CloseHandle",
         [] {
             const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
             const bool failed = CloseHandle(h) == FALSE;
             if (failed) {
                 CloseHandle(h);
             }
             return failed;
         },
         [] {}},
        {"FormatMessageA",
         [] {
             char buffer[128];
             return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5,
                                   1033, buffer, sizeof buffer, nullptr) == 0;
         },
         [] {}},
        {"FormatMessageW",
         [] {
             WCHAR buffer[128];
             return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5,
                                   1033, buffer, 128, nullptr) == 0;
         },
         [] {}},
        {"GetModuleHandleW", [] { return GetModuleHandleW(u"ntdll.dll") == nullptr; }, [] {}},
        {"GetProcAddress",
         [] { return GetProcAddress(GetModuleHandleW(u"ntdll.dll"), "RtlNtStatusToDosError") == nullptr; },
         [] {}},
        {"CreateFileW",
         [] {
             return CreateFileW(u"\\\\.\\Nothing", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) ==
                        minus_one &&
                    GetLastError() != ERROR_FILE_NOT_FOUND;
         },
         [] {}},
        {"DeviceIoControl",
         [] {
             DWORD returned = 0;
             return DeviceIoControl(nullptr, 1, nullptr, 0, nullptr, 0, &returned, nullptr) == FALSE &&
                    GetLastError() != ERROR_INVALID_HANDLE;
         },
         [] {}},
        {"WideCharToMultiByte",
         [] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, nullptr, nullptr) == 0; }, [] {}},
        {"MultiByteToWideChar", [] { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 0) == 0; },
         [] {}},
        {"CompareStringOrdinal", [] { return CompareStringOrdinal(u"a", 1, u"a", 1, FALSE) == 0; }, [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        sim::faults::inject(c.function, 1234);
        SetLastError(0);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(GetLastError(), 1234u);
        EXPECT_FALSE(c.failed()); // once only
        c.undo();
    }
}

TEST_F(Kernel, NthAndAlwaysFaults) {
    sim::faults::inject("CreateEventW", ERROR_NOT_ENOUGH_MEMORY, sim::faults::Mode::nth, 3);
    unique_handle first(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    unique_handle second(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_TRUE(first.valid() && second.valid());
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

    sim::faults::inject("SetEvent", ERROR_ACCESS_DENIED, sim::faults::Mode::always);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(SetEvent(first.get()));
    }
    EXPECT_EQ(sim::faults::calls("SetEvent"), 3u);
    sim::faults::clear();
    EXPECT_TRUE(SetEvent(first.get()));
}

TEST_F(Kernel, TimeScaleShortensWaitsAndSleepsAndSpeedsTheClock) {
    sim::kernel::set_time_scale(0.001);
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const ULONGLONG ticks_before = GetTickCount64();
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter_before{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_TRUE(QueryPerformanceCounter(&counter_before));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.get(), 30000), WAIT_TIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(29));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_GE(GetTickCount64() - ticks_before, 29000u);
    LARGE_INTEGER counter_after{};
    ASSERT_TRUE(QueryPerformanceCounter(&counter_after));
    // The performance counter runs ahead with the same scale as the ticks.
    EXPECT_GE(counter_after.QuadPart - counter_before.QuadPart, frequency.QuadPart * 29);

    start = std::chrono::steady_clock::now();
    Sleep(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    // The simulator's own interface refuses a scale out of range by raising.
    const quarrow::test::RaisingOnPurpose on_purpose;
    EXPECT_THROW(sim::kernel::set_time_scale(0.0), std::invalid_argument);
    EXPECT_THROW(sim::kernel::set_time_scale(2.0), std::invalid_argument);
}

TEST_F(Kernel, WaitEntriesCountEveryWaitThatIncludesTheObject) {
    unique_handle watched(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    unique_handle other(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(sim::kernel::wait_entries(watched.get()), 0u);
    WaitForSingleObject(watched.get(), 0);
    const HANDLE both[] = {other.get(), watched.get()};
    WaitForMultipleObjects(2, both, FALSE, 0); // returns at once for `other`; still includes `watched`
    WaitForSingleObject(other.get(), 0);
    EXPECT_EQ(sim::kernel::wait_entries(watched.get()), 2u);
    // A blocked wait is counted as soon as it has begun.
    std::thread waiter([&] { WaitForSingleObject(watched.get(), INFINITE); });
    while (sim::kernel::wait_entries(watched.get()) < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    SetEvent(watched.get());
    waiter.join();
    EXPECT_EQ(sim::kernel::wait_entries(nullptr), 0u);
}

TEST_F(Kernel, ControlActionsInjectFaultsSetTheScaleAndResetClearsBoth) {
    EXPECT_EQ(
        sim_control({{"action", "fault"}, {"function", "CreateEventW"}, {"error", 5}, {"mode", "always"}}),
        (nlohmann::json{{"ok", true}, {"result", nlohmann::json::object()}}));
    EXPECT_EQ(sim_control({{"action", "time_scale"}, {"scale", 0.01}})["ok"], true);
    EXPECT_DOUBLE_EQ(sim::kernel::time_scale(), 0.01);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    unique_handle kept(CreateMutexW(nullptr, TRUE, nullptr));
    reset_machine();
    EXPECT_DOUBLE_EQ(sim::kernel::time_scale(), 1.0);
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_TRUE(event.valid());
    // Reset leaves handles and ownership alone.
    EXPECT_TRUE(ReleaseMutex(kept.get()));

    for (const nlohmann::json& bad : {
             nlohmann::json{{"action", "fault"}, {"error", 5}},
             nlohmann::json{
                 {"action", "fault"}, {"function", "SetEvent"}, {"error", 5}, {"mode", "sometimes"}},
             nlohmann::json{{"action", "time_scale"}, {"scale", 0}},
             nlohmann::json{{"action", "time_scale"}, {"scale", "fast"}},
         }) {
        const nlohmann::json answer = sim_control(bad);
        EXPECT_EQ(answer["ok"], false) << bad.dump();
        EXPECT_EQ(answer["code"], 87) << bad.dump();
    }
}

} // namespace
