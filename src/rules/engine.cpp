#include "rules/engine.hpp"

#include "rules/engine_state.hpp"

#include "codec/device_numbers.hpp"

#include <algorithm>
#include <utility>

namespace quarrow::rules {
namespace {

using codec::is_keyboard_device;
using codec::is_mouse_device;
// Whether the device number is of the stroke's family.
constexpr bool of_family(std::int32_t device, const codec::KeyboardStroke&) noexcept {
    return is_keyboard_device(device);
}
constexpr bool of_family(std::int32_t device, const codec::MouseStroke&) noexcept {
    return is_mouse_device(device);
}
constexpr bool moves(const codec::MouseStroke& stroke) noexcept {
    return stroke.state != 0 || stroke.x != 0 || stroke.y != 0 || (stroke.flags & 0x01U) != 0;
}

} // namespace

void ItemQueue::push_back(const Item& item) {
    if (count_ == items_.size()) {
        std::vector<Item> grown(items_.empty() ? 16 : items_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) {
            grown[i] = (*this)[i];
        }
        items_ = std::move(grown);
        head_ = 0;
    }
    items_[(head_ + count_) & (items_.size() - 1)] = item;
    ++count_;
}

void ItemQueue::pop_front() noexcept {
    head_ = (head_ + 1) & (items_.size() - 1);
    --count_;
}

void ItemQueue::erase(std::size_t index) noexcept {
    for (std::size_t i = index; i + 1 < count_; ++i) {
        (*this)[i] = (*this)[i + 1];
    }
    --count_;
}

Engine::State::State(std::shared_ptr<const Document> rules)
    : document(std::move(rules)), counts(static_cast<std::size_t>(device_count) * counted_outputs, 0) {
    playing.reserve(64);
    out.reserve(256);
}

std::int64_t Engine::State::clock(std::int64_t time) noexcept {
    now = std::max(now, time);
    return now;
}

std::int32_t Engine::State::lowest_attached(bool keyboard) const noexcept {
    const std::int32_t first = keyboard ? 1 : 11;
    for (std::int32_t device = first; device < first + 10; ++device) {
        if (devices[static_cast<std::size_t>(device)].attached) {
            return device;
        }
    }
    return 0;
}

void Engine::State::refresh_deadline() noexcept {
    std::int64_t earliest = no_time;
    for (const DeviceState& state : devices) {
        if (state.decision != DecisionKind::none) {
            earliest = std::min(earliest, state.deadline);
        }
    }
    for (const Playing& sequence : playing) {
        earliest = std::min(earliest, sequence.time);
    }
    next_deadline = earliest;
}

// The timers due by `time`, earliest first, each at its own time; decisions before sequences due at the
// same time, devices in number order.
void Engine::State::run_timers(std::int64_t time) {
    while (true) {
        std::int64_t earliest = no_time;
        std::int32_t device = 0;
        std::size_t sequence = playing.size();
        for (std::int32_t d = 1; d < device_count; ++d) {
            const DeviceState& state = devices[static_cast<std::size_t>(d)];
            if (state.decision != DecisionKind::none && state.deadline <= time && state.deadline < earliest) {
                earliest = state.deadline;
                device = d;
            }
        }
        for (std::size_t i = 0; i < playing.size(); ++i) {
            if (playing[i].time <= time && playing[i].time < earliest) {
                earliest = playing[i].time;
                device = 0;
                sequence = i;
            }
        }
        if (earliest == no_time) {
            break;
        }
        const std::int64_t saved = now;
        now = earliest;
        if (device != 0) {
            run_device(device);
        } else {
            play(playing[sequence]);
            if (playing[sequence].next_step >= playing[sequence].end_step) {
                playing.erase(playing.begin() + static_cast<std::ptrdiff_t>(sequence));
            }
        }
        now = saved;
    }
}

void Engine::State::input(std::int32_t device, const Item& item) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    state.pending.push_back(item);
    // Decided at the press: the item keeps the conditions that held when it came, however long it waits.
    state.pending[state.pending.size() - 1].focus = state.focus_mask;
    run_device(device);
}

// Releases what the device holds down and forgets its decisions, layers and one-shots. Keys whose stroke
// was passed on or handed to the host stay so (their release goes the same way); a key still down whose
// press emitted something else, or nothing, is silent until its release.
void Engine::State::release_device_state(std::int32_t device) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    if (state.holds.empty()) {
        return;
    }
    // Held-back releases of keys whose strokes went on unchanged still go the same way: the system or the
    // host saw those keys go down. That includes a key with no hold and no held-back press, whose press
    // passed before the rules took it (a button no rule concerned, a key pressed before its device had
    // rules). Everything else held back is dropped.
    // A key whose held-back press is dropped emitted nothing: the rest of its press is silent.
    std::bitset<slot_count> pressed_in_queue;
    for (std::size_t i = 0; i < state.pending.size(); ++i) {
        const Item& item = state.pending[i];
        Hold& hold = state.holds[item.slot];
        if (item.kind == Item::Kind::release) {
            if (hold.kind == Hold::Kind::pass || hold.kind == Hold::Kind::host) {
                release_extras(device, hold);
                emit_item(device, hold.kind == Hold::Kind::pass ? Destination::pass : Destination::host,
                          item);
                hold = Hold{};
            } else if (hold.kind == Hold::Kind::none && !state.silent.test(item.slot) &&
                       !pressed_in_queue.test(item.slot)) {
                emit_item(device, Destination::pass, item);
            }
        } else if (item.kind == Item::Kind::press) {
            pressed_in_queue.set(item.slot);
            if (state.physical.test(item.slot)) {
                state.silent.set(item.slot);
            }
        }
    }
    state.pending.clear();
    state.decision = DecisionKind::none;
    state.deadline = no_time;
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        Hold& hold = state.holds[slot];
        if (hold.kind == Hold::Kind::none) {
            continue;
        }
        if (hold.kind == Hold::Kind::pass || hold.kind == Hold::Kind::host) {
            release_extras(device, hold);
            continue;
        }
        release_forced(device, hold);
        hold = Hold{};
        if (state.physical.test(slot)) {
            state.silent.set(slot);
        }
    }
    state.held_layers.fill(0);
    state.toggled.reset();
    state.armed_layers.reset();
    state.stack_size = 0;
    state.armed_count = 0;
    state.held_one_shot_count = 0;
    state.combos = {};
    state.last_press_time = no_time;
    std::erase_if(playing, [device](const Playing& sequence) { return sequence.device == device; });
}

void Engine::State::take_section(std::int32_t device, const Section* section,
                                 const HeldInput* held) noexcept {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    if (state.section == nullptr && section != nullptr) {
        if (held != nullptr) {
            state.physical = *held;
        }
        // A key silent since earlier rules stays so while it is down.
        state.silent &= state.physical;
    }
    state.section = section;
    refresh_focus_mask(state);
}

bool Engine::State::lingers(const DeviceState& state) noexcept {
    if (state.silent.any()) {
        return true;
    }
    return std::any_of(state.holds.begin(), state.holds.end(),
                       [](const Hold& hold) { return hold.kind == Hold::Kind::host; });
}

void Engine::State::linger(std::int32_t device, DeviceState& state, const codec::KeyboardStroke& stroke) {
    const std::optional<std::uint16_t> slot = key_slot_of(stroke);
    const bool up = (stroke.state & key_up_bit) != 0;
    note_held(state.physical, stroke);
    if (slot) {
        if (state.silent.test(*slot)) {
            if (up) {
                state.silent.reset(*slot);
            }
            return;
        }
        if (Hold& hold = state.holds[*slot]; hold.kind == Hold::Kind::host) {
            emit(device, Destination::host, stroke);
            if (up) {
                hold = Hold{};
            }
            return;
        }
    }
    emit(device, Destination::pass, stroke);
}

void Engine::State::linger(std::int32_t device, DeviceState& state, const codec::MouseStroke& stroke) {
    note_held(state.physical, stroke);
    codec::MouseStroke rest = stroke;
    codec::MouseStroke to_host{};
    for (std::size_t b = 0; b < 5; ++b) {
        const auto button = static_cast<MouseInput>(b);
        const std::size_t slot = mouse_slot(button);
        const auto bits =
            static_cast<std::uint16_t>(stroke.state & (button_down_bit(button) | button_up_bit(button)));
        if (bits == 0) {
            continue;
        }
        const bool up = (bits & button_up_bit(button)) != 0;
        if (state.silent.test(slot)) {
            rest.state = static_cast<std::uint16_t>(rest.state & ~bits);
            if (up) {
                state.silent.reset(slot);
            }
        } else if (Hold& hold = state.holds[slot]; hold.kind == Hold::Kind::host) {
            rest.state = static_cast<std::uint16_t>(rest.state & ~bits);
            to_host.state = static_cast<std::uint16_t>(to_host.state | bits);
            if (up) {
                hold = Hold{};
            }
        }
    }
    if (to_host.state != 0) {
        to_host.information = stroke.information;
        emit(device, Destination::host, to_host);
    }
    if (rest.state == stroke.state || rest.state != 0 || moves(rest)) {
        emit(device, Destination::pass, rest);
    }
}

void Engine::State::pass_suspended(std::int32_t device, const codec::KeyboardStroke& stroke) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    const std::optional<std::uint16_t> slot = key_slot_of(stroke);
    if (!slot) {
        emit(device, Destination::pass, stroke);
        return;
    }
    const bool up = (stroke.state & key_up_bit) != 0;
    if (state.silent.test(*slot)) {
        if (up) {
            state.silent.reset(*slot);
            state.physical.reset(*slot);
        }
        return;
    }
    note_held(state.physical, stroke);
    Hold& hold = state.holds[*slot];
    const Destination destination = hold.kind == Hold::Kind::host ? Destination::host : Destination::pass;
    if (up) {
        hold = Hold{};
    }
    emit(device, destination, stroke);
}

void Engine::State::pass_suspended(std::int32_t device, const codec::MouseStroke& stroke) {
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    codec::MouseStroke rest = stroke;
    for (auto button = MouseInput::left; is_button(button);
         button = static_cast<MouseInput>(static_cast<unsigned>(button) + 1)) {
        const std::size_t slot = mouse_slot(button);
        const auto bits = static_cast<std::uint16_t>(button_down_bit(button) | button_up_bit(button));
        if (!state.silent.test(slot) || (stroke.state & bits) == 0) {
            continue;
        }
        if ((stroke.state & button_up_bit(button)) != 0) {
            state.silent.reset(slot);
            state.physical.reset(slot);
        }
        rest.state = static_cast<std::uint16_t>(rest.state & ~bits);
    }
    note_held(state.physical, rest);
    if (rest.state == stroke.state || moves(rest)) {
        emit(device, Destination::pass, rest);
    }
}

Engine::Engine(std::shared_ptr<const Document> document)
    : state_(std::make_unique<State>(std::move(document))) {}
Engine::~Engine() = default;
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;

HeldInput Engine::silent_keys(std::int32_t device) const noexcept {
    if (device < 1 || device >= device_count) {
        return HeldInput{};
    }
    return state_->devices[static_cast<std::size_t>(device)].silent;
}

HeldInput Engine::host_keys(std::int32_t device) const noexcept {
    HeldInput keys;
    if (device < 1 || device >= device_count) {
        return keys;
    }
    const DeviceState& state = state_->devices[static_cast<std::size_t>(device)];
    for (std::size_t slot = 0; slot < state.holds.size(); ++slot) {
        if (state.holds[slot].kind == Hold::Kind::host) {
            keys.set(slot);
        }
    }
    return keys;
}

const std::shared_ptr<const Document>& Engine::document() const noexcept {
    return state_->document;
}

std::span<const Event> Engine::attach(const DeviceDescription& device, std::int64_t time_us,
                                      const HeldInput* held) {
    State& s = *state_;
    s.out.clear();
    if (device.device < 1 || device.device >= device_count) {
        return {};
    }
    s.clock(time_us);
    DeviceState& state = s.devices[static_cast<std::size_t>(device.device)];
    if (state.attached && state.hardware_id == device.hardware_id) {
        return s.out;
    }
    if (state.attached) {
        // Another device under the number: nothing of the one before stays down.
        s.release_device_state(device.device);
        state.physical.reset();
        state.silent.reset();
        state.section = nullptr;
        std::fill(state.holds.begin(), state.holds.end(), Hold{});
    }
    if (state.holds.empty()) {
        state.holds.resize(slot_count);
    }
    state.attached = true;
    state.hardware_id = device.hardware_id;
    const auto section = s.document ? matching_section(*s.document, device) : std::nullopt;
    s.take_section(device.device, section ? &s.document->sections[*section] : nullptr, held);
    s.refresh_deadline();
    return s.out;
}

bool Engine::has_rules(std::int32_t device) const noexcept {
    if (device < 1 || device >= device_count) {
        return false;
    }
    const DeviceState& state = state_->devices[static_cast<std::size_t>(device)];
    return state.section != nullptr || State::lingers(state);
}

// What the feeds of both families begin with: the clock, a stroke of the other family (no event), a
// device without rules (the stroke passes) and the timers due by the stroke's time, at which the clock
// then stands. The device's state when its rules take the stroke; null when the feed is done.
template <typename Stroke>
DeviceState* Engine::State::begin_feed(std::int32_t device, const Stroke& stroke, std::int64_t time_us) {
    out.clear();
    const std::int64_t time = clock(time_us);
    if (!of_family(device, stroke)) {
        return nullptr;
    }
    DeviceState& state = devices[static_cast<std::size_t>(device)];
    if (state.section == nullptr) {
        if (lingers(state)) {
            linger(device, state, stroke);
        } else {
            note_held(state.physical, stroke);
            emit(device, Destination::pass, stroke);
        }
        return nullptr;
    }
    if (suspended) {
        pass_suspended(device, stroke);
        return nullptr;
    }
    if (next_deadline <= time) {
        run_timers(time);
    }
    return &state;
}

// A key that no rule can name (no scan code, one above 0xFF, an E1 prefix) passes at once, and the
// deadline is left as the timers left it; any other key becomes an item of the device.
std::span<const Event> Engine::feed(std::int32_t device, const codec::KeyboardStroke& stroke,
                                    std::int64_t time_us) {
    State& s = *state_;
    DeviceState* const started = s.begin_feed(device, stroke, time_us);
    if (started == nullptr) {
        return s.out;
    }
    DeviceState& state = *started;
    const std::int64_t now = s.now;
    const std::optional<std::uint16_t> slot = key_slot_of(stroke);
    if (!slot) {
        s.emit(device, Destination::pass, stroke);
        return s.out;
    }
    Item item;
    item.time = now;
    item.slot = *slot;
    item.keyboard = stroke;
    if ((stroke.state & key_up_bit) != 0) {
        item.kind = Item::Kind::release;
        state.physical.reset(item.slot);
    } else {
        item.kind = state.physical.test(item.slot) ? Item::Kind::repeat : Item::Kind::press;
        state.physical.set(item.slot);
    }
    s.input(device, item);
    s.refresh_deadline();
    return s.out;
}

// A mouse stroke may carry several buttons, a wheel notch and a movement at once. The inputs that a
// rule may concern become items of their own; the rest (movement, other buttons) passes at once as one
// stroke, and a stroke that no rule concerns passes unchanged.
std::span<const Event> Engine::feed(std::int32_t device, const codec::MouseStroke& stroke,
                                    std::int64_t time_us) {
    State& s = *state_;
    DeviceState* const started = s.begin_feed(device, stroke, time_us);
    if (started == nullptr) {
        return s.out;
    }
    DeviceState& state = *started;
    const std::int64_t now = s.now;
    std::uint16_t wanted = state.section->mouse_rule_bits;
    if (!state.pending.empty() || state.armed_count != 0 || state.held_one_shot_count != 0 ||
        state.armed_layers.any()) {
        wanted = 0x0FFF;
    }
    for (std::size_t b = 0; b < 5; ++b) {
        if (state.holds[mouse_slot(static_cast<MouseInput>(b))].kind != Hold::Kind::none ||
            state.physical.test(mouse_slot(static_cast<MouseInput>(b)))) {
            const auto button = static_cast<MouseInput>(b);
            wanted |= static_cast<std::uint16_t>(button_down_bit(button) | button_up_bit(button));
        }
    }
    std::uint16_t taken = stroke.state & wanted;
    if ((taken & (mouse_wheel_bit | mouse_hwheel_bit)) != 0 && stroke.rolling == 0) {
        taken &= static_cast<std::uint16_t>(~(mouse_wheel_bit | mouse_hwheel_bit));
    }
    if ((taken & mouse_wheel_bit) != 0) {
        taken &= static_cast<std::uint16_t>(~mouse_hwheel_bit);
    }
    if (taken == 0) {
        // A button pressed here is pressed afresh (a button has no repeat): one left silent by its
        // device's removal is silent no more, and its release passes as this press does.
        for (std::size_t b = 0; b < 5; ++b) {
            if ((stroke.state & button_down_bit(static_cast<MouseInput>(b))) != 0) {
                state.silent.reset(mouse_slot(static_cast<MouseInput>(b)));
            }
        }
        // The buttons are tracked all the same, so that a rule that comes later knows which are down.
        note_held(state.physical, stroke);
        s.emit(device, Destination::pass, stroke);
        s.refresh_deadline();
        return s.out;
    }
    codec::MouseStroke rest = stroke;
    rest.state = static_cast<std::uint16_t>(stroke.state & ~taken);
    if ((taken & (mouse_wheel_bit | mouse_hwheel_bit)) != 0) {
        rest.rolling = 0;
    }
    const bool alone = !moves(rest) && (taken & (taken - 1)) == 0;
    if (moves(rest)) {
        s.emit(device, Destination::pass, rest);
    }
    const auto make = [&](std::uint16_t bit, MouseInput input, Item::Kind kind) {
        Item item;
        item.time = now;
        item.slot = static_cast<std::uint16_t>(mouse_slot(input));
        item.kind = kind;
        if (alone) {
            item.mouse = stroke;
        } else {
            item.mouse.state = bit;
            item.mouse.information = stroke.information;
            if (!is_button(input)) {
                item.mouse.rolling = stroke.rolling;
            }
        }
        return item;
    };
    for (std::size_t b = 0; b < 5; ++b) {
        const auto button = static_cast<MouseInput>(b);
        const std::size_t slot = mouse_slot(button);
        if ((taken & button_down_bit(button)) != 0) {
            const Item::Kind kind = state.physical.test(slot) ? Item::Kind::repeat : Item::Kind::press;
            state.physical.set(slot);
            s.input(device, make(button_down_bit(button), button, kind));
        }
        if ((taken & button_up_bit(button)) != 0) {
            state.physical.reset(slot);
            s.input(device, make(button_up_bit(button), button, Item::Kind::release));
        }
    }
    if ((taken & mouse_wheel_bit) != 0) {
        const MouseInput input = stroke.rolling > 0 ? MouseInput::wheel_up : MouseInput::wheel_down;
        s.input(device, make(mouse_wheel_bit, input, Item::Kind::notch));
    } else if ((taken & mouse_hwheel_bit) != 0) {
        const MouseInput input = stroke.rolling > 0 ? MouseInput::wheel_right : MouseInput::wheel_left;
        s.input(device, make(mouse_hwheel_bit, input, Item::Kind::notch));
    }
    s.refresh_deadline();
    return s.out;
}

std::span<const Event> Engine::advance(std::int64_t time_us) {
    State& s = *state_;
    s.out.clear();
    s.run_timers(s.clock(time_us));
    s.refresh_deadline();
    return s.out;
}

std::optional<std::int64_t> Engine::next_deadline() const noexcept {
    if (state_->next_deadline == no_time) {
        return std::nullopt;
    }
    return state_->next_deadline;
}

std::span<const Event> Engine::release_all(std::int64_t time_us) {
    State& s = *state_;
    s.out.clear();
    s.clock(time_us);
    for (std::int32_t device = 1; device < device_count; ++device) {
        s.release_device_state(device);
    }
    s.playing.clear();
    s.refresh_deadline();
    return s.out;
}

std::span<const Event> Engine::release_device(std::int32_t device, std::int64_t time_us) {
    State& s = *state_;
    s.out.clear();
    s.clock(time_us);
    if (device < 1 || device >= device_count) {
        return s.out;
    }
    DeviceState& state = s.devices[static_cast<std::size_t>(device)];
    // A key whose stroke went on unchanged, to the system or the host, gets its release the same way now:
    // the device that would send it is gone.
    for (std::size_t slot = 0; slot < state.holds.size(); ++slot) {
        const Hold::Kind kind = state.holds[slot].kind;
        if ((kind != Hold::Kind::pass && kind != Hold::Kind::host) || !state.physical.test(slot)) {
            continue;
        }
        const Destination destination = kind == Hold::Kind::pass ? Destination::pass : Destination::host;
        if (!is_mouse_slot(slot)) {
            codec::KeyboardStroke release{};
            release.code = static_cast<std::uint16_t>(slot & 0xFFU);
            release.state = static_cast<std::uint16_t>(key_up_bit | (slot >= 256 ? key_extended_bit : 0U));
            s.emit(device, destination, release);
        } else if (const auto button = static_cast<MouseInput>(slot - key_slot_count); is_button(button)) {
            codec::MouseStroke release{};
            release.state = button_up_bit(button);
            s.emit(device, destination, release);
        }
    }
    // Every key down as the device went is taken as up; should the device come back with one still held,
    // its repeats and release are swallowed until it is pressed afresh.
    const HeldInput down = state.physical;
    s.release_device_state(device);
    std::fill(state.holds.begin(), state.holds.end(), Hold{});
    state.physical.reset();
    state.silent = down;
    s.refresh_deadline();
    return s.out;
}

std::span<const Event> Engine::replace(std::shared_ptr<const Document> document, std::int64_t time_us,
                                       std::span<const HeldInput> held) {
    State& s = *state_;
    s.out.clear();
    s.clock(time_us);
    for (std::int32_t device = 1; device < device_count; ++device) {
        s.release_device_state(device);
    }
    s.playing.clear();
    s.document = std::move(document);
    if (s.suspended && (s.document == nullptr || s.document->panic_chord.none())) {
        // Nothing could resume them: the new rules apply, and the keys down now count as passed.
        s.suspended = false;
    }
    for (std::int32_t device = 1; device < device_count; ++device) {
        DeviceState& state = s.devices[static_cast<std::size_t>(device)];
        if (!state.attached) {
            continue;
        }
        const auto section = s.document
                                 ? matching_section(*s.document, DeviceDescription{device, state.hardware_id})
                                 : std::nullopt;
        const auto index = static_cast<std::size_t>(device);
        s.take_section(device, section ? &s.document->sections[*section] : nullptr,
                       index < held.size() ? &held[index] : nullptr);
    }
    s.refresh_deadline();
    return s.out;
}

std::span<const Event> Engine::panic(std::int32_t device, const codec::KeyboardStroke& stroke,
                                     std::int64_t time_us) {
    State& s = *state_;
    s.out.clear();
    s.clock(time_us);
    if (!s.suspended) {
        for (std::int32_t d = 1; d < device_count; ++d) {
            s.release_device_state(d);
        }
        s.playing.clear();
        s.suspended = true;
        // The chord's keys that are down go on as they would with no rules: a key whose press the rules
        // took (its output was released just now) is pressed again as it came.
        const HeldInput chord = s.document ? s.document->panic_chord : HeldInput{};
        for (std::int32_t d = 1; is_keyboard_device(d); ++d) {
            DeviceState& state = s.devices[static_cast<std::size_t>(d)];
            if (state.section == nullptr) {
                continue;
            }
            const HeldInput again = chord & state.physical & state.silent;
            for (std::size_t slot = 0; slot < key_slot_count; ++slot) {
                if (again.test(slot)) {
                    state.silent.reset(slot);
                    codec::KeyboardStroke press{};
                    press.code = static_cast<std::uint16_t>(slot & 0xFFU);
                    press.state = slot >= 256 ? key_extended_bit : 0;
                    s.emit(d, Destination::pass, press);
                }
            }
        }
    } else {
        // Nothing is held by the rules since the suspension: every key down counts as passed.
        s.suspended = false;
    }
    if (is_keyboard_device(device)) {
        DeviceState& state = s.devices[static_cast<std::size_t>(device)];
        if (state.section != nullptr) {
            note_held(state.physical, stroke);
            s.emit(device, Destination::pass, stroke);
        }
    }
    s.refresh_deadline();
    return s.out;
}

bool Engine::suspended() const noexcept {
    return state_->suspended;
}

} // namespace quarrow::rules
