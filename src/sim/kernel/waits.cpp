// Waits on kernel objects. A wait for any of several objects takes the lowest-indexed signaled one and
// consumes only that one (an auto-reset event is reset, a mutex becomes owned).

#include "sim/api/kernel.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/clock.hpp"
#include "sim/kernel/objects.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace sim::kernel {
namespace {

// How often a wait that includes machine-wide objects looks at them again, since other processes
// cannot notify it.
constexpr auto machine_poll = std::chrono::milliseconds(1);

DWORD result_for(Acquired acquired, std::size_t index) {
    return (acquired == Acquired::abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(index);
}

// Takes the lowest-indexed object that is signaled; WAIT_TIMEOUT when none is. Called with the kernel
// lock held.
template <typename ObjectAt> DWORD try_each(std::size_t count, ThreadRecord& self, ObjectAt object_at) {
    for (std::size_t i = 0; i < count; ++i) {
        const Acquired acquired = object_at(i).try_acquire(self);
        if (acquired != Acquired::no) {
            return result_for(acquired, i);
        }
    }
    return WAIT_TIMEOUT;
}

void remove_from(std::vector<Waiter*>& line, const Waiter* waiter) {
    line.erase(std::remove(line.begin(), line.end(), waiter), line.end());
}

// A wait that must block holds its objects, so that they outlive handles closed meanwhile, as on Windows.
struct HeldObjects {
    std::array<std::shared_ptr<KernelObject>, MAXIMUM_WAIT_OBJECTS> objects;
};

// Blocks until the wait is satisfied or its deadline passes. Called with the kernel lock held, which it
// releases while it sleeps.
DWORD block(std::unique_lock<std::mutex>& lock, Waiter& waiter, bool poll,
            const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    // In line on every object until the wait ends: a signaling call takes a waiter out of every line as
    // it satisfies it, and this takes it out when the wait ends any other way.
    struct Registration {
        Waiter& waiter;
        ~Registration() {
            for (std::size_t i = 0; i < waiter.count; ++i) {
                remove_from(waiter.objects[i]->waiters, &waiter);
            }
        }
    } registration{waiter};
    for (std::size_t i = 0; i < waiter.count; ++i) {
        waiter.objects[i]->waiters.push_back(&waiter);
    }
    for (;;) {
        lock.unlock();
        if (poll) {
            const auto next = std::chrono::steady_clock::now() + machine_poll;
            waiter.parker->park(deadline ? std::min(*deadline, next) : next);
        } else {
            waiter.parker->park(deadline);
        }
        lock.lock();
        if (waiter.satisfied) {
            return waiter.result;
        }
        // Other processes change machine-wide objects without telling this one: look again.
        if (poll) {
            const DWORD found = try_each(waiter.count, *waiter.thread,
                                         [&](std::size_t i) -> KernelObject& { return *waiter.objects[i]; });
            if (found != WAIT_TIMEOUT) {
                return found;
            }
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            return WAIT_TIMEOUT;
        }
    }
}

// Not a call_on: the objects may be of any type, and a wait that must block holds them and leaves the
// lock while it sleeps.
DWORD wait(const Fail<DWORD>& fail, const HANDLE* handles, DWORD count, DWORD milliseconds) {
    ThreadRecord& self = this_thread();
    // What only a wait that may block needs is had before the lock is taken.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (milliseconds != 0) {
        deadline = deadline_after(milliseconds);
        if (self.parker == nullptr) {
            self.parker = &acquire_parker();
        }
    }
    // Declared before the lock, so that objects whose last handle was closed during the wait go after
    // the lock has been released (a file object may call back into the kernel).
    std::optional<HeldObjects> held;
    std::unique_lock lock(kernel_lock());
    // The table's entries stay valid while the lock is held: a wait that need not block counts no
    // references.
    std::array<const std::shared_ptr<KernelObject>*, MAXIMUM_WAIT_OBJECTS> entries{};
    bool poll = false;
    for (DWORD i = 0; i < count; ++i) {
        entries[i] = find_entry(handles[i]);
        if (entries[i] == nullptr) {
            return fail(ERROR_INVALID_HANDLE);
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        KernelObject& object = **entries[i];
        ++object.wait_entries;
        poll = poll || object.machine_wide();
    }
    const DWORD found = try_each(count, self, [&](std::size_t i) -> KernelObject& { return **entries[i]; });
    if (found != WAIT_TIMEOUT || milliseconds == 0) {
        return found;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        return WAIT_TIMEOUT;
    }
    held.emplace();
    for (DWORD i = 0; i < count; ++i) {
        held->objects[i] = *entries[i];
    }
    Waiter waiter;
    waiter.thread = &self;
    waiter.parker = self.parker;
    waiter.objects = held->objects.data();
    waiter.count = count;
    return block(lock, waiter, poll, deadline);
}

} // namespace

void KernelObject::satisfy_waiters(Wakes& wakes) {
    // Every waiter in line is unsatisfied: satisfied ones leave every line at once.
    while (!waiters.empty()) {
        Waiter* const waiter = waiters.front();
        const Acquired acquired = try_acquire(*waiter->thread);
        if (acquired == Acquired::no) {
            return;
        }
        std::size_t index = 0;
        while (waiter->objects[index].get() != this) {
            ++index;
        }
        waiter->satisfied = true;
        waiter->result = result_for(acquired, index);
        for (std::size_t i = 0; i < waiter->count; ++i) {
            remove_from(waiter->objects[i]->waiters, waiter);
        }
        wakes.add(*waiter->parker);
    }
}

// File objects are always signaled, as a file handle with no I/O in progress is.
Acquired FileHandleObject::try_acquire(ThreadRecord&) {
    return Acquired::signaled;
}

} // namespace sim::kernel

using namespace sim::kernel;

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return call<DWORD>("WaitForSingleObject", WAIT_FAILED, [&](const Fail<DWORD>& fail) {
        try {
            return wait(fail, &handle, 1, milliseconds);
        } catch (const std::bad_alloc&) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    });
}

// Waiting for all objects at once is not offered: it is refused with ERROR_INVALID_PARAMETER.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
    return call<DWORD>("WaitForMultipleObjects", WAIT_FAILED, [&](const Fail<DWORD>& fail) {
        if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || wait_all != FALSE) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        try {
            return wait(fail, handles, count, milliseconds);
        } catch (const std::bad_alloc&) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
    });
}
