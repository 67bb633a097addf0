// The device's queue of input and the decisions that hold it back: a tap-hold key waits until it is
// known to be a tap or a hold, a combo key until its combo is complete or cannot be. Everything after
// the key that opened a decision waits behind it, in order, and is handled once the decision is made.

#include "rules/engine_state.hpp"

#include <algorithm>

namespace quarrow::rules {

void Engine::State::run_device(std::int32_t device) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    while (!state.pending.empty()) {
        if (state.decision == DecisionKind::tap_hold) {
            if (!decide_tap_hold(device)) {
                return;
            }
            continue;
        }
        if (state.decision == DecisionKind::combo) {
            if (!decide_combo(device)) {
                return;
            }
            continue;
        }
        if (!process(device, state.pending[0])) {
            continue;
        }
        state.pending.pop_front();
    }
}

bool Engine::State::process(std::int32_t device, Item& item) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    const std::uint16_t slot = item.slot;
    Hold& hold = state.holds[slot];
    switch (item.kind) {
    case Item::Kind::release: {
        if (state.silent.test(slot)) {
            state.silent.reset(slot);
            hold = Hold{};
            return true;
        }
        Hold released = hold;
        hold = Hold{};
        release(device, released, slot, &item);
        return true;
    }
    case Item::Kind::repeat:
        if (state.silent.test(slot)) {
            return true;
        }
        if (hold.kind == Hold::Kind::none) {
            emit_item(device, Destination::pass, item);
        } else {
            repeat(device, hold, item);
        }
        return true;
    case Item::Kind::notch: {
        if (!section_active(item)) {
            emit_item(device, Destination::pass, item);
            return true;
        }
        Hold tapped = press(device, lookup(state, slot, item.focus), item);
        release(device, tapped, slot, &item);
        return true;
    }
    case Item::Kind::press:
        break;
    }
    if (state.silent.test(slot)) {
        // Its release was swallowed while it was down; now it starts afresh.
        state.silent.reset(slot);
    }
    if (!section_active(item)) {
        // The section's condition did not hold for the application in front at the press: the key goes
        // on as a key without rules, and so do its repeats and its release.
        emit_item(device, Destination::pass, item);
        hold = Hold{};
        hold.kind = Hold::Kind::pass;
        return true;
    }
    if (state.section->in_combo[slot] && !item.no_combo) {
        state.decision = DecisionKind::combo;
        return false;
    }
    const std::uint16_t action = lookup(state, slot, item.focus);
    if (action != no_action && state.section->actions[action].kind == ActionKind::tap_hold) {
        const Action& tap_hold = state.section->actions[action];
        take_one_shot_layers(state);
        const bool typing = tap_hold.prior_idle_us > 0 && state.last_press_time != no_time &&
                            state.last_press_slot != slot &&
                            item.time - state.last_press_time < tap_hold.prior_idle_us;
        state.last_press_time = item.time;
        state.last_press_slot = slot;
        if (typing) {
            // Pressed in the middle of typing: the tap, held as long as the key is.
            hold = press(device, tap_hold.tap, item);
            return true;
        }
        state.decision = DecisionKind::tap_hold;
        state.decision_action = action;
        return false;
    }
    state.last_press_time = item.time;
    state.last_press_slot = slot;
    hold = press(device, action, item);
    return true;
}

// The first item is a tap-hold key's press. It is a hold once held for the timeout (a timer due at the
// same time as an input comes first), a tap when released before; the decision may also choose a hold
// when another key is pressed (hold_on_press) or pressed and released (permissive_hold) meanwhile.
bool Engine::State::decide_tap_hold(std::int32_t device) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    const Item head = state.pending[0];
    const Action& action = state.section->actions[state.decision_action];
    const std::int64_t deadline = head.time + action.timeout_us;
    bool hold = false;
    std::size_t released = 0;
    for (std::size_t i = 1; i < state.pending.size() && !hold && released == 0; ++i) {
        const Item& item = state.pending[i];
        if (item.time >= deadline) {
            hold = true;
        } else if (item.slot == head.slot) {
            if (item.kind == Item::Kind::release) {
                released = i;
            }
        } else if (item.kind == Item::Kind::notch) {
            hold = action.decision != Decision::timeout;
        } else if (item.kind == Item::Kind::press) {
            hold = action.decision == Decision::hold_on_press;
        } else if (item.kind == Item::Kind::release && action.decision == Decision::permissive_hold) {
            for (std::size_t j = 1; j < i; ++j) {
                if (state.pending[j].slot == item.slot && state.pending[j].kind == Item::Kind::press) {
                    hold = true;
                }
            }
        }
    }
    if (!hold && released == 0) {
        if (now < deadline && state.pending.size() < max_pending) {
            state.deadline = deadline;
            return false;
        }
        hold = true;
    }
    state.decision = DecisionKind::none;
    state.deadline = no_time;
    if (hold) {
        state.pending.pop_front();
        Hold& slot_hold = state.holds[head.slot];
        slot_hold = press(device, action.hold, head);
        slot_hold.repeats = false;
        return true;
    }
    // A tap: the release goes with it, and so do the key's repeats before the release.
    const Item release_item = state.pending[released];
    for (std::size_t i = released + 1; i-- > 1;) {
        if (state.pending[i].slot == head.slot) {
            state.pending.erase(i);
        }
    }
    state.pending.pop_front();
    Hold tapped = press(device, action.tap, head);
    release(device, tapped, head.slot, &release_item);
    return true;
}

// The first item is the press of a key that some combo holds. Presses of further keys of a combo follow
// while every combo they could make is still within its window; the combo fires once its keys are all
// down and no larger combo can still follow. Anything else (another key, a release, the window's end)
// ends the wait: a complete combo fires, otherwise the first key goes on as a key of its own.
bool Engine::State::decide_combo(std::int32_t device) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    const Section& section = *state.section;
    const Item& head = state.pending[0];
    std::array<std::uint16_t, max_combo_keys> keys{};
    std::size_t key_count = 0;
    keys[key_count++] = head.slot;
    const auto holds_keys = [&](const Combo& combo) {
        return std::all_of(
            keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(key_count), [&](std::uint16_t key) {
                return std::find(combo.slots.begin(), combo.slots.end(), key) != combo.slots.end();
            });
    };
    const auto open = [&](const Combo& combo, std::int64_t time) {
        return time < head.time + combo.window_us;
    };
    // The combo whose keys are exactly those down, if it was complete within its window.
    std::optional<std::size_t> complete;
    const auto larger_open = [&](std::int64_t time) {
        for (const Combo& combo : section.combos) {
            if (combo.slots.size() > key_count && open(combo, time) && holds_keys(combo)) {
                return true;
            }
        }
        return false;
    };
    std::size_t i = 1;
    for (; i < state.pending.size(); ++i) {
        const Item& item = state.pending[i];
        if (item.kind != Item::Kind::press || !section_active(item) || key_count == max_combo_keys ||
            std::find(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(key_count), item.slot) !=
                keys.begin() + static_cast<std::ptrdiff_t>(key_count)) {
            break;
        }
        keys[key_count++] = item.slot;
        bool any = false;
        std::optional<std::size_t> exact;
        for (std::size_t c = 0; c < section.combos.size(); ++c) {
            const Combo& combo = section.combos[c];
            if (open(combo, item.time) && holds_keys(combo)) {
                any = true;
                if (combo.slots.size() == key_count && !exact) {
                    exact = c;
                }
            }
        }
        if (!any) {
            --key_count;
            break;
        }
        complete = exact;
        if (complete && !larger_open(item.time)) {
            return fire_combo(device, *complete, key_count);
        }
    }
    const bool ended = i < state.pending.size();
    if (!ended) {
        // Nothing has ended the wait yet: the clock may.
        if (larger_open(now) || (!complete && [&] {
                for (const Combo& combo : section.combos) {
                    if (open(combo, now) && holds_keys(combo)) {
                        return true;
                    }
                }
                return false;
            }())) {
            if (state.pending.size() < max_pending) {
                std::int64_t deadline = no_time;
                for (const Combo& combo : section.combos) {
                    if (open(combo, now) && holds_keys(combo)) {
                        deadline = std::min(deadline, head.time + combo.window_us);
                    }
                }
                // A deadline not after now would wake the timers forever; the window has ended then.
                if (deadline > now) {
                    state.deadline = deadline;
                    return false;
                }
            }
        }
    }
    if (complete) {
        return fire_combo(device, *complete, key_count);
    }
    state.decision = DecisionKind::none;
    state.deadline = no_time;
    state.pending[0].no_combo = true;
    return true;
}

bool Engine::State::fire_combo(std::int32_t device, std::size_t combo_index, std::size_t members) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    state.decision = DecisionKind::none;
    state.deadline = no_time;
    auto instance = std::find_if(state.combos.begin(), state.combos.end(),
                                 [](const ComboInstance& combo) { return !combo.alive; });
    if (instance == state.combos.end()) {
        state.pending[0].no_combo = true;
        return true;
    }
    const Combo& combo = state.section->combos[combo_index];
    const Item last = state.pending[members - 1];
    instance->alive = true;
    instance->repeat_slot = last.slot;
    instance->hold = press(device, combo.action, last);
    const auto index = static_cast<std::uint8_t>(instance - state.combos.begin());
    for (std::size_t i = 0; i < members; ++i) {
        Hold& hold = state.holds[state.pending[0].slot];
        hold = Hold{};
        hold.kind = Hold::Kind::combo;
        hold.combo = index;
        state.pending.pop_front();
    }
    state.last_press_time = last.time;
    state.last_press_slot = last.slot;
    return true;
}

} // namespace quarrow::rules
