// Waits on kernel objects. A wait for any of several objects takes the lowest-indexed signaled one and
// consumes only that one (an auto-reset event is reset, a mutex becomes owned).

#include "sim/api/kernel.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/clock.hpp"
#include "sim/kernel/objects.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

namespace sim::kernel {
namespace {

// How often a wait that includes machine-wide objects looks at them again, since other processes
// cannot notify it.
constexpr auto machine_poll = std::chrono::milliseconds(1);

DWORD result_for(Acquired acquired, std::size_t index) {
    return (acquired == Acquired::abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(index);
}

DWORD wait_any(const std::vector<std::shared_ptr<KernelObject>>& objects, DWORD milliseconds) {
    const auto deadline = deadline_after(milliseconds);
    Waiter waiter;
    waiter.thread = &this_thread();
    waiter.objects = &objects;
    std::unique_lock lock(kernel_lock());
    bool poll = false;
    for (const auto& object : objects) {
        ++object->wait_entries;
        poll = poll || object->machine_wide();
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Acquired acquired = objects[i]->try_acquire(*waiter.thread);
        if (acquired != Acquired::no) {
            return result_for(acquired, i);
        }
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        return WAIT_TIMEOUT;
    }
    // In line on every object until the wait ends, whichever way it ends.
    struct Registration {
        Waiter& waiter;
        ~Registration() {
            for (const auto& object : *waiter.objects) {
                auto& list = object->waiters;
                list.erase(std::remove(list.begin(), list.end(), &waiter), list.end());
            }
        }
    } registration{waiter};
    for (const auto& object : objects) {
        object->waiters.push_back(&waiter);
    }
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (poll) {
            const auto until = deadline ? std::min(*deadline, now + machine_poll) : now + machine_poll;
            waiter.wake.wait_until(lock, until);
        } else if (deadline) {
            waiter.wake.wait_until(lock, *deadline);
        } else {
            waiter.wake.wait(lock);
        }
        if (waiter.satisfied) {
            return waiter.result;
        }
        // Other processes change machine-wide objects without telling this one: look again.
        if (poll) {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                const Acquired acquired = objects[i]->try_acquire(*waiter.thread);
                if (acquired != Acquired::no) {
                    return result_for(acquired, i);
                }
            }
        }
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            return WAIT_TIMEOUT;
        }
    }
}

DWORD wait(const HANDLE* handles, DWORD count, DWORD milliseconds) {
    std::vector<std::shared_ptr<KernelObject>> objects;
    objects.reserve(count);
    {
        std::lock_guard lock(kernel_lock());
        for (DWORD i = 0; i < count; ++i) {
            auto object = find_object(handles[i]);
            if (!object) {
                set_last_error(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            objects.push_back(std::move(object));
        }
    }
    return wait_any(objects, milliseconds);
}

} // namespace

void KernelObject::satisfy_waiters() {
    for (Waiter* waiter : waiters) {
        if (waiter->satisfied) {
            continue;
        }
        const Acquired acquired = try_acquire(*waiter->thread);
        if (acquired == Acquired::no) {
            return;
        }
        const auto& objects = *waiter->objects;
        const auto index = static_cast<std::size_t>(
            std::find_if(objects.begin(), objects.end(),
                         [this](const auto& object) { return object.get() == this; }) -
            objects.begin());
        waiter->satisfied = true;
        waiter->result = result_for(acquired, index);
        waiter->wake.notify_one();
    }
}

// File objects are always signaled, as a file handle with no I/O in progress is.
Acquired FileHandleObject::try_acquire(ThreadRecord&) {
    return Acquired::signaled;
}

} // namespace sim::kernel

using namespace sim::kernel;

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (const auto fault = sim::faults::take("WaitForSingleObject")) {
        set_last_error(*fault);
        return WAIT_FAILED;
    }
    try {
        return wait(&handle, 1, milliseconds);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}

// Waiting for all objects at once is not offered: it is refused with ERROR_INVALID_PARAMETER.
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
    if (const auto fault = sim::faults::take("WaitForMultipleObjects")) {
        set_last_error(*fault);
        return WAIT_FAILED;
    }
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || wait_all != FALSE) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    try {
        return wait(handles, count, milliseconds);
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return WAIT_FAILED;
    }
}
