#pragma once
// A mutex that opens no handle while it is contended. On Windows the runtime's own mutex makes an event
// of the process the first time it is contended and keeps it as long as the mutex lives, so a test that
// counts the process's handles would see one appear in the middle of its work. This mutex makes its event
// when it is made: a count of the holder and its waiters, and an auto-reset event that hands the lock from
// the holder to one waiter. The simulated machine's handle count never sees the runtime's mutex, which
// serves there as it is.

#include "platform/owners.hpp"
#include "platform/windows_error.hpp"

#include <atomic>
#include <mutex>

namespace quarrow {

#if defined(_WIN32)
class handover_mutex {
public:
    handover_mutex() : handover_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!handover_) {
            raise_windows_error("Create lock event", GetLastError());
        }
    }
    void lock() noexcept {
        if (holders_.fetch_add(1, std::memory_order_acquire) > 0) {
            WaitForSingleObject(handover_.get(), INFINITE);
        }
    }
    void unlock() noexcept {
        if (holders_.fetch_sub(1, std::memory_order_release) > 1) {
            SetEvent(handover_.get());
        }
    }

private:
    std::atomic<long> holders_{0};
    unique_handle handover_;
};
#else
using handover_mutex = std::mutex;
#endif

} // namespace quarrow
