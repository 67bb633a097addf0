// Control actions about the capture in progress: "settle" waits until the capture thread has dealt
// with every record the machine's devices produced so far.

#include "control_call/actions.hpp"
#include "driver_double/scripting.hpp"
#include "platform/deadline.hpp"
#include "sim/kernel/handles.hpp"
#include "sim/kernel/objects.hpp"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace control_call {
namespace {

namespace driver_double = quarrow::driver_double;

// Whether a thread is blocked right now in a wait that includes the object.
bool blocked_on(HANDLE handle) {
    const std::lock_guard lock(sim::kernel::kernel_lock());
    const auto object = sim::kernel::find_object(handle);
    if (object == nullptr) {
        return false;
    }
    for (const sim::kernel::Waiter* waiter : object->waiters) {
        if (!waiter->satisfied) {
            return true;
        }
    }
    return false;
}

// One live capture context as seen at one moment. Only its capture thread waits on its revocation
// event, and every wait of that thread for input includes it.
struct ContextState {
    HANDLE device;
    HANDLE revocation_event;
    std::uint64_t reads_completed;
    std::uint64_t waits_begun;
    bool queues_empty;
    bool thread_waiting;
};

std::vector<ContextState> look() {
    std::vector<ContextState> states;
    for (const driver_double::ContextView& view : driver_double::contexts()) {
        // Looked at after the queues and the reads: a wait seen here began after the reads counted.
        const std::uint64_t waits = sim::kernel::wait_entries(view.revocation_event);
        states.push_back(ContextState{view.device, view.revocation_event, view.reads_completed, waits,
                                      view.keyboard_queued == 0 && view.mouse_queued == 0,
                                      blocked_on(view.revocation_event)});
    }
    return states;
}

// The capture thread has dealt with everything it read: it is blocked waiting for more (it reads only
// between waits), or it began a new wait since an earlier look without reading anything more.
bool context_done(const ContextState& now, const std::vector<ContextState>& before) {
    if (!now.queues_empty) {
        return false;
    }
    if (now.thread_waiting) {
        return true;
    }
    for (const ContextState& earlier : before) {
        if (earlier.device == now.device && earlier.revocation_event == now.revocation_event &&
            earlier.queues_empty && earlier.reads_completed == now.reads_completed &&
            earlier.waits_begun < now.waits_begun) {
            return true;
        }
    }
    return false;
}

// {"timeout": ms (default 1000)}: {"settled": true} once every record produced before the request has
// been read by the capture thread and queued or forwarded (at once when no context captures), false
// when the timeout passes first.
Answer settle(const nlohmann::json& request) {
    Result<std::uint64_t> timeout = read_unsigned(request, "timeout", 1000);
    if (timeout.failed()) {
        return std::move(timeout.failure());
    }
    const auto deadline = quarrow::deadline_after(timeout.value());
    std::vector<ContextState> before;
    for (;;) {
        // A record produced earlier either still waits in the driver's queues or was read by a read
        // counted here.
        std::vector<ContextState> now = look();
        bool done = true;
        for (const ContextState& state : now) {
            done = done && context_done(state, before);
        }
        if (done) {
            return nlohmann::json{{"settled", true}};
        }
        before = std::move(now);
        if (std::chrono::steady_clock::now() >= deadline) {
            return nlohmann::json{{"settled", false}};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

} // namespace

void register_capture_actions() {
    add_action("settle", &settle);
}

} // namespace control_call
