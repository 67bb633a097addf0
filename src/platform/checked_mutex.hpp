#pragma once
// Locks whose holder can be asked. A function that must be called with a lock held says so with
// QUARROW_ASSERT_HELD(lock), one that must be called without it with QUARROW_ASSERT_NOT_HELD(lock): in
// the debug and sanitizer builds (QUARROW_CHECK_LOCKS) checked_mutex records the thread that holds it,
// and a call that breaks the precondition ends the process, naming the lock and the function. In the other
// builds checked_mutex is std::mutex, checked_condition_variable is std::condition_variable and the
// assertions are nothing.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(QUARROW_CHECK_LOCKS)
#include <cstdio>
#include <cstdlib>
#endif

namespace quarrow {

// A mutex (std::mutex, or any other with lock and unlock) that records the thread holding it.
template <typename Mutex> class owner_recording {
public:
    void lock() {
        mutex_.lock();
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock() {
        if (!mutex_.try_lock()) {
            return false;
        }
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() {
        owner_.store(std::thread::id{}, std::memory_order_relaxed);
        mutex_.unlock();
    }
    // True on the thread that holds it, false on every other. A thread reads its own last store here,
    // so the answer about itself is never stale.
    [[nodiscard]] bool held_here() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    Mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

using owner_recording_mutex = owner_recording<std::mutex>;

#if defined(QUARROW_CHECK_LOCKS)
// A condition variable waits through the lock's own unlock and lock, so the record stays right.
using checked_mutex = owner_recording_mutex;
using checked_condition_variable = std::condition_variable_any;

// Where an assertion stands: the file, line and function of the code that makes it.
struct AssertedAt {
    const char* file;
    int line;
    const char* function;
};

[[noreturn]] inline void lock_precondition_broken(const char* lock, const char* expected,
                                                  const AssertedAt& where) noexcept {
    std::fprintf(stderr, "%s:%d: %s: %s %s\n", where.file, where.line, where.function, lock, expected);
    std::abort();
}

template <typename Mutex>
void assert_held(const owner_recording<Mutex>& mutex, const char* name, const AssertedAt& where) noexcept {
    if (!mutex.held_here()) {
        lock_precondition_broken(name, "is not held by this thread", where);
    }
}

template <typename Mutex>
void assert_not_held(const owner_recording<Mutex>& mutex, const char* name,
                     const AssertedAt& where) noexcept {
    if (mutex.held_here()) {
        lock_precondition_broken(name, "is held by this thread", where);
    }
}

#define QUARROW_ASSERTED_HERE (::quarrow::AssertedAt{__FILE__, __LINE__, static_cast<const char*>(__func__)})
#define QUARROW_ASSERT_HELD(lock) ::quarrow::assert_held((lock), #lock, QUARROW_ASSERTED_HERE)
#define QUARROW_ASSERT_NOT_HELD(lock) ::quarrow::assert_not_held((lock), #lock, QUARROW_ASSERTED_HERE)
#else
using checked_mutex = std::mutex;
using checked_condition_variable = std::condition_variable;

#define QUARROW_ASSERT_HELD(lock) static_cast<void>(0)
#define QUARROW_ASSERT_NOT_HELD(lock) static_cast<void>(0)
#endif

} // namespace quarrow
