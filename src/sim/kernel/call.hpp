#pragma once
// The opening that the simulated kernel functions share. Internal to the kernel part of the simulator.
//
//     BOOL WINAPI ResetEvent(HANDLE handle) {
//         return call_on<Event, BOOL>("ResetEvent", FALSE, handle, [](Event& event, const Fail<BOOL>& fail) {
//             if (!event.reset()) {
//                 return fail(ERROR_GEN_FAILURE); // the function's own failure
//             }
//             return TRUE;                        // its own answer
//         });
//     }
//
// `call` takes the fault injected for the function, if any, and fails with it; then it runs the body.
// `call_on` goes on under the kernel lock to the object of the wanted type behind a handle, failing with
// ERROR_INVALID_HANDLE for any other handle, and runs the body with that object while the lock is held.
// Every failure, the opening's and the body's own, goes through the same `Fail` (sim/core/failure.hpp): it
// leaves its code as the thread's last error and answers the function's failure value. What a function does
// before or around its body (waiters woken after the lock is released, running out of memory) it writes
// itself, around the call or inside the body.

#include "sim/core/failure.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/objects.hpp"

#include <mutex>
#include <string_view>
#include <type_traits>

namespace sim::kernel {

// How a simulated function fails: `fail(code)` sets the last error and answers the failure value.
using core::Fail;

// Fails with the fault injected for `function`, if any; else answers what `body(fail)` answers.
template <typename T, typename Body>
T call(std::string_view function, std::type_identity_t<T> failure, Body&& body) {
    const Fail<T> fail(failure);
    if (const auto fault = faults::take(function)) {
        return fail(*fault);
    }
    return body(fail);
}

// The object of type `Object` behind `handle`, or null for an unknown handle or one of another type.
// Called with the kernel lock held; the object stays valid while the lock stays held.
template <typename Object> Object* find_typed(HANDLE handle) noexcept {
    const std::shared_ptr<KernelObject>* entry = find_entry(handle);
    if (entry == nullptr || (*entry)->type != Object::object_type) {
        return nullptr;
    }
    return static_cast<Object*>(entry->get());
}

// Fails with the injected fault, if any; then, under the kernel lock, with ERROR_INVALID_HANDLE when
// `handle` is not an `Object`; else answers what `body(object, fail)` answers, still under the lock.
template <typename Object, typename T, typename Body>
T call_on(std::string_view function, std::type_identity_t<T> failure, HANDLE handle, Body&& body) {
    return call<T>(function, failure, [&](const Fail<T>& fail) -> T {
        const std::lock_guard lock(kernel_lock());
        Object* const object = find_typed<Object>(handle);
        if (object == nullptr) {
            return fail(ERROR_INVALID_HANDLE);
        }
        return body(*object, fail);
    });
}

} // namespace sim::kernel
