// Events and waits, as Windows behaves.

#include "platform/owners.hpp"
#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using quarrow::unique_handle;

unique_handle make_event(bool manual, bool initial) {
    unique_handle event(CreateEventW(nullptr, manual ? TRUE : FALSE, initial ? TRUE : FALSE, nullptr));
    EXPECT_TRUE(event.valid());
    return event;
}

TEST(Events, InitialStateAndResetKind) {
    struct Case {
        bool manual;
        bool initial;
        DWORD first;
        DWORD second; // a second wait without any SetEvent in between
    };
    const Case cases[] = {
        {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << ", initial " << c.initial);
        const auto event = make_event(c.manual, c.initial);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.first);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.second);
    }
}

TEST(Events, SetAndReset) {
    const auto manual = make_event(true, false);
    ASSERT_TRUE(SetEvent(manual.get()));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manual.get()));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_TIMEOUT);

    const auto automatic = make_event(false, false);
    ASSERT_TRUE(SetEvent(automatic.get()));
    ASSERT_TRUE(SetEvent(automatic.get())); // a second set before any wait changes nothing
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, SetAndResetRefuseOtherHandles) {
    unique_handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_TRUE(mutex.valid());
    for (HANDLE handle : {static_cast<HANDLE>(nullptr), mutex.get()}) {
        SetLastError(0);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(0);
        EXPECT_FALSE(ResetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(Waits, AnyReturnsLowestSignaledIndexAndConsumesOnlyIt) {
    const auto first = make_event(false, false);
    const auto second = make_event(false, true);
    const auto third = make_event(false, true);
    const HANDLE handles[] = {first.get(), second.get(), third.get()};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    // The third event was not consumed by the first wait.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Waits, AnyLeavesHigherMutexUnowned) {
    const auto event = make_event(true, true);
    unique_handle mutex(CreateMutexW(nullptr, FALSE, nullptr));
    ASSERT_TRUE(mutex.valid());
    const HANDLE handles[] = {event.get(), mutex.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
    // Only the event was taken: this thread does not own the mutex.
    EXPECT_FALSE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Waits, FiniteTimeoutWaitsAtLeastThatLong) {
    const auto event = make_event(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(event.get(), 50), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(Waits, InfiniteWaitEndsWhenAnotherThreadSignals) {
    const auto first = make_event(false, false);
    const auto second = make_event(false, false);
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(second.get());
    });
    const HANDLE handles[] = {first.get(), second.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(Waits, AutoResetEventReleasesOneWaiterPerSet) {
    const auto event = make_event(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    waiters.reserve(3);
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event.get(), 2000) == WAIT_OBJECT_0) {
                ++woken;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(SetEvent(event.get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(woken.load(), 1);
    ASSERT_TRUE(SetEvent(event.get()));
    ASSERT_TRUE(SetEvent(event.get()));
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), 3);
}

TEST(Waits, ManualResetSetWakesEveryBlockedWaiter) {
    // More waiters than one signaling call usually wakes, so that every way of waking them is used.
    constexpr int count = 20;
    const auto event = make_event(true, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    waiters.reserve(count);
    for (int i = 0; i < count; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event.get(), 10000) == WAIT_OBJECT_0) {
                ++woken;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(woken.load(), 0);
    const auto set_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(SetEvent(event.get()));
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), count);
    EXPECT_LT(std::chrono::steady_clock::now() - set_at, std::chrono::seconds(5));
    // The event stays signaled: the waits did not consume it.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
}

TEST(Waits, ASatisfiedWaitLeavesTheOtherObjectsAlone) {
    const auto first = make_event(false, false);
    const auto second = make_event(false, false);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        const HANDLE handles[] = {first.get(), second.get()};
        result = WaitForMultipleObjects(2, handles, FALSE, 10000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(SetEvent(first.get()));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT);
    // The ended wait no longer stands in the second event's line: a later set stays for the next wait.
    ASSERT_TRUE(SetEvent(second.get()));
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
}

TEST(Waits, ReleasedMutexGoesToTheBlockedWaiter) {
    unique_handle mutex(CreateMutexW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(mutex.valid());
    const auto other = make_event(true, false);
    DWORD result = WAIT_FAILED;
    BOOL released = FALSE;
    std::thread waiter([&] {
        const HANDLE handles[] = {other.get(), mutex.get()};
        result = WaitForMultipleObjects(2, handles, FALSE, 10000);
        released = ReleaseMutex(mutex.get());
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(released); // the waiter owned it
}

// Short waits that time out again and again while another thread sets the event: every set is taken by
// exactly one wait, and a wait that times out has taken nothing.
TEST(Waits, TimeOutsRacingWithSetsLoseNothing) {
    constexpr int sets = 1000;
    const auto event = make_event(false, false);
    std::atomic<int> taken{0};
    std::atomic<bool> give_up{false};
    std::thread waiter([&] {
        while (taken.load() < sets && !give_up.load()) {
            if (WaitForSingleObject(event.get(), 1) == WAIT_OBJECT_0) {
                ++taken;
            }
        }
    });
    bool lost = false;
    for (int i = 0; i < sets && !lost; ++i) {
        // Spaced from none to about two of the waiter's time-outs, so that sets meet waits that are
        // just beginning, blocked, or ending by their time-out.
        const auto due = std::chrono::steady_clock::now() + std::chrono::microseconds(250 * (i % 8));
        while (std::chrono::steady_clock::now() < due) {
            std::this_thread::yield();
        }
        if (!SetEvent(event.get())) {
            ADD_FAILURE() << "SetEvent failed with " << GetLastError();
            break;
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (taken.load() != i + 1) {
            if (std::chrono::steady_clock::now() > limit) {
                lost = true;
                break;
            }
            std::this_thread::yield();
        }
    }
    give_up = true;
    waiter.join();
    EXPECT_FALSE(lost) << "a set was not taken within 5 s after " << taken.load() << " sets";
    EXPECT_EQ(taken.load(), sets);
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

// Two threads that hand the turn to each other through two auto-reset events, many times.
TEST(Waits, PingPongBetweenTwoThreads) {
    constexpr int rounds = 5000;
    const auto ping = make_event(false, false);
    const auto pong = make_event(false, false);
    int answered = 0;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            if (WaitForSingleObject(ping.get(), 10000) != WAIT_OBJECT_0) {
                return;
            }
            ++answered;
            SetEvent(pong.get());
        }
    });
    int returned = 0;
    for (int i = 0; i < rounds; ++i) {
        if (!SetEvent(ping.get()) || WaitForSingleObject(pong.get(), 10000) != WAIT_OBJECT_0) {
            break;
        }
        ++returned;
    }
    other.join();
    EXPECT_EQ(returned, rounds);
    EXPECT_EQ(answered, rounds);
}

TEST(Waits, InvalidHandlesFailWith6) {
    const auto event = make_event(true, true);
    const HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(closed, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), closed}) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        const HANDLE handles[] = {event.get(), bad};
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(Waits, CountOutsideOneToSixtyFourFailsWith87) {
    std::vector<unique_handle> events;
    std::vector<HANDLE> handles;
    for (DWORD i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) {
        events.push_back(make_event(true, false));
        handles.push_back(events.back().get());
    }
    for (DWORD count : {DWORD{0}, DWORD{MAXIMUM_WAIT_OBJECTS + 1}}) {
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(count, handles.data(), FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    ASSERT_TRUE(SetEvent(handles[MAXIMUM_WAIT_OBJECTS - 1]));
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, 0),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
}

TEST(Handles, CloseRefusesNullAndClosedHandles) {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    for (HANDLE bad : {static_cast<HANDLE>(nullptr), event}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(Threads, LastErrorIsPerThread) {
    const unique_handle first_set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const unique_handle second_set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    DWORD first_reads = 0;
    DWORD second_reads = 0;
    DWORD fresh_reads = 1;
    std::thread first([&] {
        SetLastError(111);
        SetEvent(first_set.get());
        WaitForSingleObject(second_set.get(), INFINITE);
        first_reads = GetLastError();
    });
    std::thread second([&] {
        fresh_reads = GetLastError();
        WaitForSingleObject(first_set.get(), INFINITE);
        SetLastError(222);
        SetEvent(second_set.get());
        second_reads = GetLastError();
    });
    first.join();
    second.join();
    EXPECT_EQ(first_reads, 111u);
    EXPECT_EQ(second_reads, 222u);
    EXPECT_EQ(fresh_reads, 0u);
}

TEST(Threads, IdentitiesAndClock) {
    DWORD other_id = 0;
    std::thread other([&] { other_id = GetCurrentThreadId(); });
    other.join();
    EXPECT_NE(other_id, GetCurrentThreadId());
    EXPECT_NE(GetCurrentProcessId(), 0u);
    const ULONGLONG before = GetTickCount64();
    Sleep(100);
    const ULONGLONG after = GetTickCount64();
    EXPECT_GE(after - before, 60u); // the system's tick may be coarse
    EXPECT_LT(after - before, 5000u);
}

} // namespace
