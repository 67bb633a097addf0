// The application in front, as the engine is told of it. Like the time, it is given by the caller; a
// press takes the conditions that hold at the moment it is fed, and keeps them while it waits for a
// decision. Its repeats and its release follow what the press did, whatever the focus has become since.

#include "rules/application_match.hpp"
#include "rules/engine_state.hpp"

namespace quarrow::rules {

bool Engine::State::section_active(const Item& item) noexcept {
    return (item.focus & section_active_bit) != 0;
}

void Engine::State::refresh_focus_mask(DeviceState& state) const noexcept {
    state.focus_mask = state.section != nullptr ? rules::focus_mask(*state.section, focus) : 0;
}

void Engine::set_focus(const Focus& focus) {
    State& s = *state_;
    if (s.focus == focus) {
        return;
    }
    s.focus = focus;
    for (DeviceState& state : s.devices) {
        s.refresh_focus_mask(state);
    }
}

const Focus& Engine::focus() const noexcept {
    return state_->focus;
}

} // namespace quarrow::rules
