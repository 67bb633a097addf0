// What the rules of a press, a repeat and a release emit, and the layers and one-shots they change.

#include "rules/engine_state.hpp"

#include "codec/device_numbers.hpp"

#include <algorithm>

namespace quarrow::rules {
namespace {

using codec::is_keyboard_device;

std::size_t counted(std::int32_t device, const Output& output) noexcept {
    const std::size_t index = output.kind == Output::Kind::key
                                  ? key_slot(output.key)
                                  : key_slot_count + static_cast<std::size_t>(output.input);
    return static_cast<std::size_t>(device) * counted_outputs + index;
}

codec::KeyboardStroke key_stroke(Key key, bool up) noexcept {
    codec::KeyboardStroke stroke{};
    stroke.code = key.code;
    stroke.state =
        static_cast<std::uint16_t>((key.extended ? key_extended_bit : 0U) | (up ? key_up_bit : 0U));
    return stroke;
}

codec::MouseStroke button_stroke(MouseInput button, bool up) noexcept {
    codec::MouseStroke stroke{};
    stroke.state = up ? button_up_bit(button) : button_down_bit(button);
    return stroke;
}

codec::MouseStroke notch_stroke(MouseInput wheel) noexcept {
    codec::MouseStroke stroke{};
    const bool vertical = wheel == MouseInput::wheel_up || wheel == MouseInput::wheel_down;
    stroke.state = vertical ? mouse_wheel_bit : mouse_hwheel_bit;
    const bool positive = wheel == MouseInput::wheel_up || wheel == MouseInput::wheel_right;
    stroke.rolling = positive ? wheel_delta : static_cast<std::int16_t>(-wheel_delta);
    return stroke;
}

} // namespace

void Engine::State::emit_item(std::int32_t device, Destination destination, const Item& item) {
    if (is_keyboard_device(device)) {
        emit(device, destination, item.keyboard);
    } else {
        emit(device, destination, item.mouse);
    }
}

// Outputs held by several presses at once go down with the first and up with the last.
void Engine::State::press_output(std::int32_t key_target, std::int32_t button_target, const Output& output) {
    const std::int32_t target = output.kind == Output::Kind::key ? key_target : button_target;
    if (target == 0) {
        return;
    }
    if (output.kind == Output::Kind::wheel) {
        emit(target, Destination::inject, notch_stroke(output.input));
        return;
    }
    if (counts[counted(target, output)]++ != 0) {
        return;
    }
    if (output.kind == Output::Kind::key) {
        emit(target, Destination::inject, key_stroke(output.key, false));
    } else {
        emit(target, Destination::inject, button_stroke(output.input, false));
    }
}

void Engine::State::release_output(std::int32_t key_target, std::int32_t button_target,
                                   const Output& output) {
    const std::int32_t target = output.kind == Output::Kind::key ? key_target : button_target;
    if (target == 0 || output.kind == Output::Kind::wheel) {
        return;
    }
    std::uint16_t& count = counts[counted(target, output)];
    if (count == 0 || --count != 0) {
        return;
    }
    if (output.kind == Output::Kind::key) {
        emit(target, Destination::inject, key_stroke(output.key, true));
    } else {
        emit(target, Destination::inject, button_stroke(output.input, true));
    }
}

void Engine::State::press_chord(std::int32_t device, const Hold& hold, std::uint32_t chord) {
    for (const Output& output : devices[static_cast<std::size_t>(device)].section->chords[chord].outputs) {
        press_output(hold.key_target, hold.button_target, output);
    }
}

void Engine::State::release_chord(std::int32_t device, const Hold& hold, std::uint32_t chord) {
    const auto& outputs = devices[static_cast<std::size_t>(device)].section->chords[chord].outputs;
    for (auto output = outputs.rbegin(); output != outputs.rend(); ++output) {
        release_output(hold.key_target, hold.button_target, *output);
    }
}

// A tap: the modifiers held around the last output, which goes down and up at once. A modifier that
// something else holds already stays as it is; a last key held already only repeats.
void Engine::State::tap_chord(const Section& section, std::uint32_t chord, std::int32_t key_target,
                              std::int32_t button_target) {
    const auto& outputs = section.chords[chord].outputs;
    for (std::size_t i = 0; i + 1 < outputs.size(); ++i) {
        press_output(key_target, button_target, outputs[i]);
    }
    const Output& last = outputs.back();
    const std::int32_t target = last.kind == Output::Kind::key ? key_target : button_target;
    if (target != 0) {
        if (last.kind == Output::Kind::wheel) {
            emit(target, Destination::inject, notch_stroke(last.input));
        } else {
            const bool held = counts[counted(target, last)] != 0;
            if (last.kind == Output::Kind::key) {
                emit(target, Destination::inject, key_stroke(last.key, false));
                if (!held) {
                    emit(target, Destination::inject, key_stroke(last.key, true));
                }
            } else {
                emit(target, Destination::inject, button_stroke(last.input, false));
                if (!held) {
                    emit(target, Destination::inject, button_stroke(last.input, true));
                }
            }
        }
    }
    for (std::size_t i = outputs.size() - 1; i-- > 0;) {
        release_output(key_target, button_target, outputs[i]);
    }
}

// Key outputs go to the keyboard itself, or for a mouse to the section's keyboard or the lowest-numbered
// keyboard attached; buttons and wheel notches the other way round.
void Engine::State::set_targets(std::int32_t device, Hold& hold) const noexcept {
    const Section& section = *devices[static_cast<std::size_t>(device)].section;
    if (is_keyboard_device(device)) {
        hold.key_target = device;
        hold.button_target = section.mouse_target ? *section.mouse_target : lowest_attached(false);
    } else {
        hold.button_target = device;
        hold.key_target = section.keyboard_target ? *section.keyboard_target : lowest_attached(true);
    }
}

std::uint16_t Engine::State::lookup(const DeviceState& state, std::uint16_t slot,
                                    std::uint64_t focus) const noexcept {
    const Section& section = *state.section;
    for (std::size_t i = state.stack_size; i-- > 0;) {
        const std::uint16_t action = section.layers[state.stack[i]][slot];
        if (action != no_action) {
            return action;
        }
    }
    for (std::size_t i = 0; i < section.application_layers.size(); ++i) {
        if ((focus >> i & 1U) != 0) {
            const std::uint16_t action = section.layers[section.application_layers[i].layer][slot];
            if (action != no_action) {
                return action;
            }
        }
    }
    return section.layers[base_layer][slot];
}

void Engine::State::update_layer(DeviceState& state, std::uint8_t layer) noexcept {
    if (layer == base_layer) {
        return;
    }
    const bool active =
        state.held_layers[layer] != 0 || state.toggled.test(layer) || state.armed_layers.test(layer);
    auto* const begin = state.stack.data();
    auto* const end = begin + state.stack_size;
    auto* const found = std::find(begin, end, layer);
    if (active && found == end) {
        state.stack[state.stack_size++] = layer;
    } else if (!active && found != end) {
        std::copy(found + 1, end, found);
        --state.stack_size;
    }
}

// A press that emits keys takes the one-shot chords: those held now go down (and stay until their own
// key is released), those armed go down and stay until this press is released.
void Engine::State::take_one_shots(std::int32_t device, Hold& hold) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    for (std::size_t i = 0; i < state.held_one_shot_count; ++i) {
        Hold& held = state.holds[state.held_one_shots[i]];
        if (held.kind == Hold::Kind::one_shot && !held.used) {
            press_chord(device, held, held.chord);
            held.chord_down = true;
            held.used = true;
        }
    }
    for (std::size_t i = 0; i < state.armed_count; ++i) {
        press_chord(device, hold, state.armed_chords[i]);
        hold.extras[hold.extra_count++] = state.armed_chords[i];
    }
    state.armed_count = 0;
}

// A press of a key other than a layer's or a one-shot's takes the one-shot layers: those armed end,
// those held count as used.
void Engine::State::take_one_shot_layers(DeviceState& state) noexcept {
    for (std::size_t i = 0; i < state.held_one_shot_count; ++i) {
        Hold& held = state.holds[state.held_one_shots[i]];
        if (held.kind == Hold::Kind::one_shot_layer) {
            held.used = true;
        }
    }
    if (state.armed_layers.any()) {
        for (std::size_t layer = 1; layer < max_layers; ++layer) {
            if (state.armed_layers.test(layer)) {
                state.armed_layers.reset(layer);
                update_layer(state, static_cast<std::uint8_t>(layer));
            }
        }
    }
}

Hold Engine::State::press(std::int32_t device, std::uint16_t action_index, const Item& item) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    Hold hold;
    set_targets(device, hold);
    if (action_index == no_action) {
        take_one_shot_layers(state);
        take_one_shots(device, hold);
        emit_item(device, Destination::pass, item);
        hold.kind = Hold::Kind::pass;
        return hold;
    }
    const Action& action = state.section->actions[action_index];
    const auto hold_one_shot = [&](Hold::Kind kind) {
        hold.kind = kind;
        if (state.held_one_shot_count < max_one_shots) {
            state.held_one_shots[state.held_one_shot_count++] = item.slot;
        }
    };
    switch (action.kind) {
    case ActionKind::key:
        take_one_shot_layers(state);
        take_one_shots(device, hold);
        press_chord(device, hold, action.chord);
        hold.kind = Hold::Kind::chord;
        hold.chord = action.chord;
        break;
    case ActionKind::sequence:
        take_one_shot_layers(state);
        take_one_shots(device, hold);
        start_sequence(device, action, hold);
        hold.kind = Hold::Kind::silent;
        break;
    case ActionKind::block:
        take_one_shot_layers(state);
        hold.kind = Hold::Kind::silent;
        break;
    case ActionKind::pass:
        take_one_shot_layers(state);
        take_one_shots(device, hold);
        emit_item(device, Destination::pass, item);
        hold.kind = Hold::Kind::pass;
        break;
    case ActionKind::host:
        take_one_shot_layers(state);
        emit_item(device, Destination::host, item);
        hold.kind = Hold::Kind::host;
        break;
    case ActionKind::layer:
        ++state.held_layers[action.layer];
        update_layer(state, action.layer);
        hold.kind = Hold::Kind::layer;
        hold.layer = action.layer;
        break;
    case ActionKind::toggle:
        state.toggled.flip(action.layer);
        update_layer(state, action.layer);
        hold.kind = Hold::Kind::silent;
        break;
    case ActionKind::switch_to:
        for (std::size_t layer = 1; layer < state.section->layer_names.size(); ++layer) {
            state.toggled.set(layer, layer == action.layer);
            update_layer(state, static_cast<std::uint8_t>(layer));
        }
        hold.kind = Hold::Kind::silent;
        break;
    case ActionKind::one_shot:
        hold.chord = action.chord;
        hold_one_shot(Hold::Kind::one_shot);
        break;
    case ActionKind::one_shot_layer:
        ++state.held_layers[action.layer];
        update_layer(state, action.layer);
        hold.layer = action.layer;
        hold_one_shot(Hold::Kind::one_shot_layer);
        break;
    case ActionKind::tap_hold:
        // Decided before it gets here (engine_decisions.cpp); nothing to hold.
        hold.kind = Hold::Kind::silent;
        break;
    }
    return hold;
}

void Engine::State::release(std::int32_t device, Hold& hold, std::uint16_t slot, const Item* item) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    const bool stroke = item != nullptr && item->kind != Item::Kind::notch;
    const auto unhold_one_shot = [&] {
        auto* const begin = state.held_one_shots.data();
        auto* const end = begin + state.held_one_shot_count;
        auto* const found = std::find(begin, end, slot);
        if (found != end) {
            std::copy(found + 1, end, found);
            --state.held_one_shot_count;
        }
    };
    switch (hold.kind) {
    case Hold::Kind::none:
        if (stroke) {
            emit_item(device, Destination::pass, *item);
        }
        break;
    case Hold::Kind::silent:
        break;
    case Hold::Kind::chord:
        release_chord(device, hold, hold.chord);
        break;
    case Hold::Kind::pass:
        if (stroke) {
            emit_item(device, Destination::pass, *item);
        }
        break;
    case Hold::Kind::host:
        if (stroke) {
            emit_item(device, Destination::host, *item);
        }
        break;
    case Hold::Kind::layer:
        if (state.held_layers[hold.layer] != 0) {
            --state.held_layers[hold.layer];
        }
        update_layer(state, hold.layer);
        break;
    case Hold::Kind::one_shot:
        unhold_one_shot();
        if (hold.used) {
            if (hold.chord_down) {
                release_chord(device, hold, hold.chord);
            }
        } else if (state.armed_count < max_one_shots) {
            state.armed_chords[state.armed_count++] = hold.chord;
        }
        break;
    case Hold::Kind::one_shot_layer:
        unhold_one_shot();
        if (state.held_layers[hold.layer] != 0) {
            --state.held_layers[hold.layer];
        }
        if (!hold.used) {
            state.armed_layers.set(hold.layer);
        }
        update_layer(state, hold.layer);
        break;
    case Hold::Kind::combo: {
        ComboInstance& combo = state.combos[hold.combo];
        if (combo.alive) {
            combo.alive = false;
            release(device, combo.hold, slot, nullptr);
        }
        break;
    }
    }
    release_extras(device, hold);
}

void Engine::State::release_extras(std::int32_t device, Hold& hold) {
    while (hold.extra_count != 0) {
        release_chord(device, hold, hold.extras[--hold.extra_count]);
    }
}

void Engine::State::release_forced(std::int32_t device, Hold& hold) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    if (hold.kind == Hold::Kind::chord || (hold.kind == Hold::Kind::one_shot && hold.chord_down)) {
        release_chord(device, hold, hold.chord);
    } else if (hold.kind == Hold::Kind::combo) {
        ComboInstance& combo = state.combos[hold.combo];
        if (combo.alive) {
            combo.alive = false;
            release_forced(device, combo.hold);
        }
    }
    release_extras(device, hold);
}

// A repeat of a held key: a chord repeats its last key or button (a wheel notch comes again), a passed
// or handed-on key repeats as it is, and nothing else repeats.
void Engine::State::repeat(std::int32_t device, const Hold& hold, const Item& item) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    if (!hold.repeats) {
        return;
    }
    switch (hold.kind) {
    case Hold::Kind::chord: {
        const Output& last = state.section->chords[hold.chord].outputs.back();
        const std::int32_t target = last.kind == Output::Kind::key ? hold.key_target : hold.button_target;
        if (target == 0) {
            break;
        }
        if (last.kind == Output::Kind::key) {
            emit(target, Destination::inject, key_stroke(last.key, false));
        } else if (last.kind == Output::Kind::button) {
            emit(target, Destination::inject, button_stroke(last.input, false));
        } else {
            emit(target, Destination::inject, notch_stroke(last.input));
        }
        break;
    }
    case Hold::Kind::pass:
        emit_item(device, Destination::pass, item);
        break;
    case Hold::Kind::host:
        emit_item(device, Destination::host, item);
        break;
    case Hold::Kind::combo: {
        const ComboInstance& combo = state.combos[hold.combo];
        if (combo.alive && combo.repeat_slot == item.slot) {
            repeat(device, combo.hold, item);
        }
        break;
    }
    default:
        break;
    }
}

void Engine::State::start_sequence(std::int32_t device, const Action& action, const Hold& hold) {
    Playing sequence;
    sequence.device = device;
    sequence.section = devices[static_cast<std::size_t>(device)].section;
    sequence.next_step = action.first_step;
    sequence.end_step = action.first_step + action.step_count;
    sequence.time = now;
    sequence.key_target = hold.key_target;
    sequence.button_target = hold.button_target;
    play(sequence);
    if (sequence.next_step < sequence.end_step) {
        playing.push_back(sequence);
    }
}

// Plays steps until a delay, after which the sequence waits for its time.
void Engine::State::play(Playing& sequence) {
    while (sequence.next_step < sequence.end_step) {
        const Step& step = sequence.section->steps[sequence.next_step++];
        if (step.kind == Step::Kind::tap) {
            tap_chord(*sequence.section, step.chord, sequence.key_target, sequence.button_target);
        } else if (step.delay_us > 0 && sequence.next_step < sequence.end_step) {
            sequence.time = now + step.delay_us;
            return;
        }
    }
}

} // namespace quarrow::rules
