// Mutexes: owned by one thread at a time, recursively; a mutex whose owner thread ends is abandoned,
// and the next thread that obtains it learns so from its wait.

#include "sim/api/kernel.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/names.hpp"
#include "sim/kernel/objects.hpp"

#include <algorithm>

namespace sim::kernel {

Mutex::Mutex(std::shared_ptr<MachineName> shared) noexcept
    : KernelObject(object_type), shared_(std::move(shared)) {}

Mutex::~Mutex() = default;

Acquired Mutex::try_acquire(ThreadRecord& self) {
    if (owner_ == &self) {
        ++recursion_;
        return Acquired::signaled;
    }
    if (owner_ != nullptr) {
        return Acquired::no;
    }
    // Recorded first: the only step that can throw, before anything has changed.
    self.owned.push_back(weak_from_this());
    bool abandoned = false;
    if (shared_) {
        // A new machine-wide mutex created with an initial owner already holds the ownership lock.
        if (!shared_->owned() && !shared_->try_own(abandoned)) {
            self.owned.pop_back();
            return Acquired::no;
        }
    } else {
        abandoned = std::exchange(abandoned_, false);
    }
    owner_ = &self;
    recursion_ = 1;
    return abandoned ? Acquired::abandoned : Acquired::signaled;
}

bool Mutex::release(ThreadRecord& self, Wakes& wakes) {
    if (owner_ != &self) {
        return false;
    }
    if (--recursion_ != 0) {
        return true;
    }
    owner_ = nullptr;
    auto& owned = self.owned;
    owned.erase(std::remove_if(owned.begin(), owned.end(),
                               [this](const std::weak_ptr<Mutex>& weak) {
                                   const auto mutex = weak.lock();
                                   return !mutex || mutex.get() == this;
                               }),
                owned.end());
    if (shared_) {
        shared_->release_ownership();
    }
    satisfy_waiters(wakes);
    return true;
}

void Mutex::abandon(Wakes& wakes) {
    owner_ = nullptr;
    recursion_ = 0;
    if (shared_) {
        shared_->abandon_ownership();
    } else {
        abandoned_ = true;
    }
    satisfy_waiters(wakes);
}

} // namespace sim::kernel

using namespace sim::kernel;

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
    const bool initial = initial_owner != FALSE;
    return call<HANDLE>("CreateMutexW", nullptr, [&](const Fail<HANDLE>& fail) {
        return create_object(
            fail, name, ObjectType::mutex, false, initial,
            [](std::shared_ptr<MachineName> shared) { return std::make_shared<Mutex>(std::move(shared)); });
    });
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
    // Declared before the call takes the kernel lock: the waiter that obtains the mutex is woken after
    // the lock has been released.
    Wakes wakes;
    return call_on<Mutex, BOOL>("ReleaseMutex", FALSE, handle, [&](Mutex& mutex, const Fail<BOOL>& fail) {
        if (!mutex.release(this_thread(), wakes)) {
            return fail(ERROR_NOT_OWNER);
        }
        return TRUE;
    });
}
