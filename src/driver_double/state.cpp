#include "driver_double/state.hpp"

#include <algorithm>
#include <iterator>

namespace quarrow::driver_double::detail {
namespace {

SystemRecord system_record(std::uint32_t family, SystemRecord::Origin origin) {
    SystemRecord entry{};
    entry.family = family;
    entry.origin = origin;
    return entry;
}

// Holds a value whose destructor never runs.
template <typename T> union Immortal {
    T value;
    Immortal() : value() {}
    ~Immortal() {}
};

} // namespace

Driver& driver() {
    // Never destroyed: host threads and the library's own teardown may still reach the driver while the
    // process exits, after static objects have begun to go.
    static Immortal<Driver> instance;
    return instance.value;
}

Driver::Driver() {
    const std::lock_guard held(lock);
    reset_locked(*this);
}

void reset_locked(Driver& state) {
    QUARROW_ASSERT_HELD(state.lock);
    state.installed = true;
    state.version = Reply{bytes_of(valid_version()), std::nullopt};
    state.capabilities = Reply{bytes_of(valid_capabilities()), std::nullopt};
    state.devices.clear();
    std::fill(std::begin(state.refused_layout), std::end(state.refused_layout), 0);
    state.scripts.clear();
    state.open_script = Script{};
    state.system.clear();
    state.recording = true;
    state.requests.clear();
    state.opens.clear();
    state.closes.clear();
}

std::optional<Step> take_step(Script& script) {
    if (!script.once.empty()) {
        if (script.once.front().skip != 0) {
            --script.once.front().skip;
            return std::nullopt;
        }
        Step step = std::move(script.once.front());
        script.once.pop_front();
        return step;
    }
    return script.always;
}

Context* capturing_context(Driver& state, std::uint8_t family_bit) {
    QUARROW_ASSERT_HELD(state.lock);
    Context* newest = nullptr;
    for (auto& [handle, entry] : state.handles) {
        Context* context = entry.context.get();
        if (context != nullptr && !context->revoked && (context->families & family_bit) != 0 &&
            (newest == nullptr || context->created > newest->created)) {
            newest = context;
        }
    }
    return newest;
}

void release_queued(Driver& state, Context& context) {
    QUARROW_ASSERT_HELD(state.lock);
    auto& keyboard = context.keyboard;
    auto& mouse = context.mouse;
    while (!keyboard.empty() || !mouse.empty()) {
        const bool keyboard_first =
            mouse.empty() || (!keyboard.empty() && keyboard.front().sequence < mouse.front().sequence);
        if (keyboard_first) {
            to_system(state, keyboard.front().record, SystemRecord::Origin::released);
            keyboard.pop_front();
        } else {
            to_system(state, mouse.front().record, SystemRecord::Origin::released);
            mouse.pop_front();
        }
    }
}

void to_system(Driver& state, const driver::KeyboardInputRecord& record, SystemRecord::Origin origin) {
    QUARROW_ASSERT_HELD(state.lock);
    SystemRecord entry = system_record(driver::keyboard_family, origin);
    entry.keyboard = record;
    state.system.push_back(entry);
}

void to_system(Driver& state, const driver::MouseInputRecord& record, SystemRecord::Origin origin) {
    QUARROW_ASSERT_HELD(state.lock);
    SystemRecord entry = system_record(driver::mouse_family, origin);
    entry.mouse = record;
    state.system.push_back(entry);
}

} // namespace quarrow::driver_double::detail
