// Threads as the kernel sees them: identity, the per-thread last error, and abandonment of the mutexes
// that a thread still owns when it ends.

#include "sim/api/kernel.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/objects.hpp"

#include <sys/syscall.h>
#include <unistd.h>

namespace sim::kernel {

std::mutex& kernel_lock() noexcept {
    static core::Immortal<std::mutex> lock;
    return lock.get();
}

ThreadRecord::ThreadRecord() noexcept : id(static_cast<DWORD>(::syscall(SYS_gettid))) {}

ThreadRecord::~ThreadRecord() {
    {
        // The waiters that obtain the abandoned mutexes are woken after the lock has been released.
        Wakes wakes;
        std::lock_guard lock(kernel_lock());
        for (const auto& weak : owned) {
            if (const auto mutex = weak.lock()) {
                mutex->abandon(wakes);
            }
        }
        owned.clear();
    }
    if (parker != nullptr) {
        release_parker(*parker);
    }
}

ThreadRecord& this_thread() noexcept {
    thread_local ThreadRecord record;
    return record;
}

} // namespace sim::kernel

DWORD WINAPI GetLastError() {
    return sim::kernel::this_thread().last_error;
}

void WINAPI SetLastError(DWORD code) {
    sim::kernel::this_thread().last_error = code;
}

DWORD WINAPI GetCurrentThreadId() {
    return sim::kernel::this_thread().id;
}

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}
