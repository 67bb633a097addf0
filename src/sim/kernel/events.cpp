// Events: manual-reset events stay signaled until reset; auto-reset events release one waiter and
// reset themselves.

#include "sim/api/kernel.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/names.hpp"
#include "sim/kernel/objects.hpp"

namespace sim::kernel {

Event::Event(bool manual, bool initial, std::shared_ptr<MachineName> shared) noexcept
    : KernelObject(object_type), manual_(shared ? shared->manual() : manual), signaled_(initial),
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

} // namespace sim::kernel

using namespace sim::kernel;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    const bool manual = manual_reset != FALSE;
    const bool initial = initial_state != FALSE;
    return call<HANDLE>("CreateEventW", nullptr, [&](const Fail<HANDLE>& fail) {
        return create_object(fail, name, ObjectType::event, manual, initial,
                             [=](std::shared_ptr<MachineName> shared) {
                                 return std::make_shared<Event>(manual, initial, std::move(shared));
                             });
    });
}

BOOL WINAPI SetEvent(HANDLE handle) {
    // Declared before the call takes the kernel lock: waiters that the event satisfies are woken after
    // the lock has been released.
    Wakes wakes;
    return call_on<Event, BOOL>("SetEvent", FALSE, handle, [&](Event& event, const Fail<BOOL>& fail) {
        if (!event.set(wakes)) {
            return fail(ERROR_GEN_FAILURE);
        }
        return TRUE;
    });
}

BOOL WINAPI ResetEvent(HANDLE handle) {
    return call_on<Event, BOOL>("ResetEvent", FALSE, handle, [](Event& event, const Fail<BOOL>& fail) {
        if (!event.reset()) {
            return fail(ERROR_GEN_FAILURE);
        }
        return TRUE;
    });
}
