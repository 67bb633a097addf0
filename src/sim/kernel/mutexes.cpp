// Mutexes: owned by one thread at a time, recursively; a mutex whose owner thread ends is abandoned,
// and the next thread that obtains it learns so from its wait.

#include "sim/api/kernel.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/names.hpp"
#include "sim/kernel/objects.hpp"

#include <algorithm>

namespace sim::kernel {

Mutex::Mutex(std::shared_ptr<MachineName> shared) noexcept
    : KernelObject(ObjectType::mutex), shared_(std::move(shared)) {}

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
    if (const auto fault = sim::faults::take("CreateMutexW")) {
        set_last_error(*fault);
        return nullptr;
    }
    const bool initial = initial_owner != FALSE;
    DWORD error = ERROR_SUCCESS;
    std::string key;
    if (!name_key(name, key, error)) {
        set_last_error(error);
        return nullptr;
    }
    try {
        std::lock_guard lock(kernel_lock());
        std::shared_ptr<KernelObject> object;
        bool existed = false;
        if (key.empty()) {
            object = std::make_shared<Mutex>(nullptr);
        } else {
            object = open_named(
                key, ObjectType::mutex, false, initial,
                [](std::shared_ptr<MachineName> shared) {
                    return std::make_shared<Mutex>(std::move(shared));
                },
                existed, error);
            if (!object) {
                set_last_error(error);
                return nullptr;
            }
        }
        // Only the creator of a new mutex becomes its initial owner; for a new machine-wide mutex the
        // process already holds the ownership lock, so this cannot fail.
        if (initial && !existed) {
            object->try_acquire(this_thread());
        }
        HANDLE handle = insert_handle(std::move(object));
        set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
    if (const auto fault = sim::faults::take("ReleaseMutex")) {
        set_last_error(*fault);
        return FALSE;
    }
    // The waiter that obtains the mutex is woken after the lock has been released.
    Wakes wakes;
    std::lock_guard lock(kernel_lock());
    const std::shared_ptr<KernelObject>* entry = find_entry(handle);
    if (entry == nullptr || (*entry)->type != ObjectType::mutex) {
        set_last_error(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!static_cast<Mutex&>(**entry).release(this_thread(), wakes)) {
        set_last_error(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}
