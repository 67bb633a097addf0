// Events: manual-reset events stay signaled until reset; auto-reset events release one waiter and
// reset themselves.

#include "sim/api/kernel.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/names.hpp"
#include "sim/kernel/objects.hpp"

namespace sim::kernel {

Event::Event(bool manual, bool initial, std::shared_ptr<MachineName> shared) noexcept
    : KernelObject(ObjectType::event), manual_(shared ? shared->manual() : manual), signaled_(initial),
      shared_(std::move(shared)) {}

Event::~Event() = default;

Acquired Event::try_acquire(ThreadRecord&) {
    if (shared_) {
        bool signaled = false;
        return shared_->take_signal(!manual_, signaled) && signaled ? Acquired::signaled : Acquired::no;
    }
    if (!signaled_) {
        return Acquired::no;
    }
    if (!manual_) {
        signaled_ = false;
    }
    return Acquired::signaled;
}

bool Event::set(Wakes& wakes) {
    if (shared_ && !shared_->store_signal(true)) {
        return false;
    }
    signaled_ = true;
    satisfy_waiters(wakes);
    return true;
}

bool Event::reset() {
    if (shared_ && !shared_->store_signal(false)) {
        return false;
    }
    signaled_ = false;
    return true;
}

namespace {

// The event behind `handle`, or null with the last error set. Called with the kernel lock held, for
// as long as the lock stays held.
Event* find_event(HANDLE handle) {
    const std::shared_ptr<KernelObject>* entry = find_entry(handle);
    if (entry == nullptr || (*entry)->type != ObjectType::event) {
        set_last_error(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<Event*>(entry->get());
}

} // namespace

} // namespace sim::kernel

using namespace sim::kernel;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    if (const auto fault = sim::faults::take("CreateEventW")) {
        set_last_error(*fault);
        return nullptr;
    }
    const bool manual = manual_reset != FALSE;
    const bool initial = initial_state != FALSE;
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
            object = std::make_shared<Event>(manual, initial, nullptr);
        } else {
            object = open_named(
                key, ObjectType::event, manual, initial,
                [&](std::shared_ptr<MachineName> shared) {
                    return std::make_shared<Event>(manual, initial, std::move(shared));
                },
                existed, error);
            if (!object) {
                set_last_error(error);
                return nullptr;
            }
        }
        HANDLE handle = insert_handle(std::move(object));
        set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL WINAPI SetEvent(HANDLE handle) {
    if (const auto fault = sim::faults::take("SetEvent")) {
        set_last_error(*fault);
        return FALSE;
    }
    // Waiters that the event satisfies are woken after the lock has been released.
    Wakes wakes;
    std::lock_guard lock(kernel_lock());
    Event* const event = find_event(handle);
    if (event == nullptr) {
        return FALSE;
    }
    if (!event->set(wakes)) {
        set_last_error(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
    if (const auto fault = sim::faults::take("ResetEvent")) {
        set_last_error(*fault);
        return FALSE;
    }
    std::lock_guard lock(kernel_lock());
    Event* const event = find_event(handle);
    if (event == nullptr) {
        return FALSE;
    }
    if (!event->reset()) {
        set_last_error(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}
