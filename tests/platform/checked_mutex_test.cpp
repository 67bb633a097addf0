#include "platform/checked_mutex.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace quarrow {
namespace {

bool held_on_another_thread(const owner_recording_mutex& mutex) {
    bool held = true;
    std::thread([&] { held = mutex.held_here(); }).join();
    return held;
}

TEST(OwnerRecordingMutex, OnlyTheHoldingThreadHoldsIt) {
    owner_recording_mutex mutex;
    EXPECT_FALSE(mutex.held_here());
    {
        const std::lock_guard hold(mutex);
        EXPECT_TRUE(mutex.held_here());
        EXPECT_FALSE(held_on_another_thread(mutex));
    }
    EXPECT_FALSE(mutex.held_here());
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_TRUE(mutex.held_here());
    mutex.unlock();
    EXPECT_FALSE(mutex.held_here());
}

// Another thread that takes the lock while the first waits on a condition variable does not take the
// record from it: once woken, the waiter holds it again, and the other thread no longer does.
TEST(OwnerRecordingMutex, AWaitOnAConditionVariableKeepsTheRecordRight) {
    owner_recording_mutex mutex;
    std::condition_variable_any changed;
    bool turn = false;
    bool other_held_it = false;
    bool other_holds_it_after = true;
    std::thread other;
    {
        std::unique_lock hold(mutex);
        other = std::thread([&] {
            {
                const std::lock_guard its(mutex);
                other_held_it = mutex.held_here();
                turn = true;
            }
            changed.notify_one();
            other_holds_it_after = mutex.held_here();
        });
        changed.wait(hold, [&] { return turn; });
        EXPECT_TRUE(mutex.held_here());
    }
    other.join();
    EXPECT_TRUE(other_held_it);
    EXPECT_FALSE(other_holds_it_after);
    EXPECT_FALSE(mutex.held_here());
}

#if defined(QUARROW_CHECK_LOCKS)
// A function that asserts its lock precondition ends the process when called without the lock, naming
// the lock and the function, and runs when called with it.
void needs_the_lock(const checked_mutex& mutex) {
    QUARROW_ASSERT_HELD(mutex);
}
void must_not_hold(const checked_mutex& mutex) {
    QUARROW_ASSERT_NOT_HELD(mutex);
}

TEST(LockPreconditions, ABrokenOneEndsTheProcessSayingWhich) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    checked_mutex mutex;
    EXPECT_DEATH(needs_the_lock(mutex), "needs_the_lock: mutex is not held by this thread");
    {
        const std::lock_guard hold(mutex);
        needs_the_lock(mutex);
        EXPECT_DEATH(must_not_hold(mutex), "must_not_hold: mutex is held by this thread");
        // Held by this thread, not by the one that asks.
        EXPECT_DEATH(std::thread([&] { needs_the_lock(mutex); }).join(), "mutex is not held by this thread");
    }
    must_not_hold(mutex);
}
#endif

} // namespace
} // namespace quarrow
