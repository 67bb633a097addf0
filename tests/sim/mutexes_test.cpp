// Mutexes: ownership, recursion and abandonment, as Windows behaves.

#include "platform/owners.hpp"
#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using quarrow::unique_handle;

unique_handle make_mutex(bool initial_owner) {
    unique_handle mutex(CreateMutexW(nullptr, initial_owner ? TRUE : FALSE, nullptr));
    EXPECT_TRUE(mutex.valid());
    return mutex;
}

// What another thread gets from a wait of `milliseconds` on `handle` (releasing what it obtained).
DWORD wait_on_other_thread(HANDLE handle, DWORD milliseconds) {
    DWORD result = WAIT_FAILED;
    std::thread other([&] {
        result = WaitForSingleObject(handle, milliseconds);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            ReleaseMutex(handle);
        }
    });
    other.join();
    return result;
}

TEST(Mutexes, InitialOwnerHoldsItUntilReleased) {
    const auto owned = make_mutex(true);
    EXPECT_EQ(wait_on_other_thread(owned.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(owned.get()));
    EXPECT_EQ(wait_on_other_thread(owned.get(), 0), WAIT_OBJECT_0);

    const auto free = make_mutex(false);
    EXPECT_EQ(wait_on_other_thread(free.get(), 0), WAIT_OBJECT_0);
}

TEST(Mutexes, RecursionNeedsAsManyReleases) {
    const auto mutex = make_mutex(false);
    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    for (int release = 1; release <= 3; ++release) {
        EXPECT_EQ(wait_on_other_thread(mutex.get(), 0), WAIT_TIMEOUT) << "before release " << release;
        ASSERT_TRUE(ReleaseMutex(mutex.get()));
    }
    EXPECT_EQ(wait_on_other_thread(mutex.get(), 0), WAIT_OBJECT_0);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST(Mutexes, ReleaseByAnotherThreadFailsWith288) {
    const auto mutex = make_mutex(true);
    BOOL released = TRUE;
    DWORD error = 0;
    std::thread other([&] {
        released = ReleaseMutex(mutex.get());
        error = GetLastError();
    });
    other.join();
    EXPECT_FALSE(released);
    EXPECT_EQ(error, ERROR_NOT_OWNER);
    EXPECT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Mutexes, ReleaseRefusesOtherHandles) {
    const unique_handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    for (HANDLE handle : {static_cast<HANDLE>(nullptr), event.get()}) {
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(Mutexes, OwnerThreadEndingAbandonsIt) {
    const auto mutex = make_mutex(false);
    std::thread owner([&] {
        ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0); // recursion does not survive either
    });
    owner.join();
    const unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const HANDLE handles[] = {event.get(), mutex.get()};
    // The next waiter owns it and is told it was abandoned, at its own index.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_ABANDONED_0 + 1);
    EXPECT_EQ(wait_on_other_thread(mutex.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_FALSE(ReleaseMutex(mutex.get()));
    // Abandonment is reported once.
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
}

TEST(Mutexes, WaiterBlockedOnOwnerEndingGetsAbandoned) {
    const auto mutex = make_mutex(false);
    const unique_handle owned(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const unique_handle finish(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread owner([&] {
        WaitForSingleObject(mutex.get(), 0);
        SetEvent(owned.get());
        WaitForSingleObject(finish.get(), INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(owned.get(), 5000), WAIT_OBJECT_0);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        result = WaitForSingleObject(mutex.get(), 5000);
        if (result == WAIT_ABANDONED) {
            ReleaseMutex(mutex.get());
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(finish.get());
    owner.join();
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
}

} // namespace
