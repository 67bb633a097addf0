// Input that the driver's devices produce: queued for the context that captures its family, or handed
// to the system; and what reached the system.
#include "driver_double/state.hpp"

namespace quarrow::driver_double {

using namespace detail;

namespace {

// The driver's queue limit per family, as its capabilities announce it.
constexpr std::size_t queue_limit = 8192;

template <typename Record>
bool produce(const Record& record, std::uint8_t family_bit, std::deque<Queued<Record>> Context::*queue_of,
             HANDLE Context::*event_of) {
    Driver& state = driver();
    const std::lock_guard lock(state.lock);
    Context* context = capturing_context(state, family_bit);
    if (context == nullptr || (context->*queue_of).size() >= queue_limit) {
        to_system(state, record, SystemRecord::Origin::uncaptured);
        return false;
    }
    auto& queue = context->*queue_of;
    queue.push_back(Queued<Record>{state.next_sequence++, record});
    if (queue.size() == 1) {
        SetEvent(context->*event_of);
    }
    return true;
}

} // namespace

bool produce_keyboard(const driver::KeyboardInputRecord& record) {
    return produce(record, driver::keyboard_family_bit, &Context::keyboard, &Context::keyboard_event);
}

bool produce_mouse(const driver::MouseInputRecord& record) {
    return produce(record, driver::mouse_family_bit, &Context::mouse, &Context::mouse_event);
}

void revoke() {
    Driver& state = driver();
    const std::lock_guard lock(state.lock);
    for (auto& [handle, entry] : state.handles) {
        if (Context* context = entry.context.get()) {
            context->revoked = true;
            SetEvent(context->revocation_event);
        }
    }
}

std::vector<SystemRecord> system_log() {
    Driver& state = driver();
    const std::lock_guard lock(state.lock);
    return state.system;
}

std::vector<SystemRecord> take_system_log() {
    Driver& state = driver();
    const std::lock_guard lock(state.lock);
    std::vector<SystemRecord> records(state.system);
    state.system.clear();
    return records;
}

std::size_t system_log_size() {
    Driver& state = driver();
    const std::lock_guard lock(state.lock);
    return state.system.size();
}

std::vector<ContextView> contexts() {
    Driver& state = driver();
    const std::lock_guard lock(state.lock);
    std::vector<ContextView> views;
    for (const auto& [handle, entry] : state.handles) {
        if (const Context* context = entry.context.get()) {
            views.push_back(ContextView{handle, context->families, context->keyboard_event,
                                        context->mouse_event, context->revocation_event,
                                        context->keyboard.size(), context->mouse.size(),
                                        context->reads_completed, context->revoked});
        }
    }
    return views;
}

} // namespace quarrow::driver_double
