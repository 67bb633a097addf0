// Threads as the kernel sees them: identity, the per-thread last error, and abandonment of the mutexes
// that a thread still owns when it ends.

#include "sim/api/kernel.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/objects.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

namespace sim::kernel {
namespace {

// Where a thread's record lives: storage of the thread's own that needs neither a constructor nor a
// destructor. A thread_local object with a destructor would register it with the C++ runtime on the
// thread's first use, and the runtime then keeps the library loaded for as long as that thread lives
// (dlclose leaves it mapped, its capture thread running) and takes the loader's lock to register it (a
// thread that first meets the simulator on its way out, while the library is being unloaded, waits for
// that lock forever). The record is ended by a thread-specific key's destructor instead.
struct RecordPlace {
    alignas(ThreadRecord) unsigned char bytes[sizeof(ThreadRecord)];
    ThreadRecord* record; // null until the thread's first use
};
static_assert(std::is_trivially_default_constructible_v<RecordPlace> &&
              std::is_trivially_destructible_v<RecordPlace>);

thread_local RecordPlace place;

// Run by the system when a thread whose record was built ends.
void end_thread_record(void* record) noexcept {
    std::destroy_at(static_cast<ThreadRecord*>(record));
    // A later destructor of the same ending thread that reaches the simulator builds a new record.
    place.record = nullptr;
}

// The key whose destructor ends each thread's record. It goes with the library: once it is deleted no
// ending thread is sent into code that may have been unloaded, and records of threads still running are
// left as they are. A lock keeps a thread's first use from attaching to a key being deleted.
class RecordKey {
public:
    RecordKey() noexcept : made_(pthread_key_create(&key_, &end_thread_record) == 0) {}
    RecordKey(const RecordKey&) = delete;
    RecordKey& operator=(const RecordKey&) = delete;
    ~RecordKey() {
        const std::lock_guard lock(key_lock());
        if (made_) {
            made_ = false;
            pthread_key_delete(key_);
        }
    }

    // Has the record ended when the calling thread ends. Without a key it lasts as long as the process.
    void attach(ThreadRecord& record) noexcept {
        const std::lock_guard lock(key_lock());
        if (made_) {
            pthread_setspecific(key_, &record);
        }
    }

private:
    static std::mutex& key_lock() noexcept {
        static core::Immortal<std::mutex> mutex;
        return mutex.get();
    }

    pthread_key_t key_{};
    bool made_ = false;
};

RecordKey& record_key() noexcept {
    static RecordKey key;
    return key;
}

// Made as the library is loaded, so that its destructor is registered with the library's own.
[[maybe_unused]] const bool record_key_made_at_load = (record_key(), true);

} // namespace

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
    if (place.record == nullptr) {
        // Built in the thread's own storage and ended by the key's destructor (above).
        place.record = ::new (static_cast<void*>(place.bytes)) ThreadRecord();
        record_key().attach(*place.record);
    }
    return *place.record;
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
