#pragma once
// The inside of the rules engine, shared by engine.cpp (the calls, input and timers),
// engine_actions.cpp (what a press, a repeat and a release of a rule emit) and engine_decisions.cpp
// (keys held back until a tap-hold or a combo is decided).
//
// Each device keeps, per input slot, what the press of that slot emitted (a Hold), so that its release
// undoes exactly that. Input that arrives while a decision is open waits in the device's queue, in order,
// with its time; a decision looks at the queue and the clock, and once it is made the queue goes on.

#include "rules/document_model.hpp"
#include "rules/engine.hpp"
#include "rules/focus.hpp"

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quarrow::rules {

inline constexpr std::int32_t device_count = 21; // numbers 1..20; 0 unused
inline constexpr std::size_t max_combo_instances = 8;
inline constexpr std::size_t max_pending = 1024;
inline constexpr std::int64_t no_time = INT64_MAX;
// Output keys counted per device: 512 keyboard slots and 5 buttons.
inline constexpr std::size_t counted_outputs = key_slot_count + 5;

// One input of a device: a key or button going down, repeating or up, or a wheel notch.
struct Item {
    enum class Kind : std::uint8_t { press, repeat, release, notch };
    std::int64_t time = 0;
    std::uint16_t slot = 0;
    Kind kind = Kind::press;
    bool no_combo = false;   // already refused as the start of a combo
    std::uint64_t focus = 0; // the section's conditions that held when it came (application_match.hpp)
    codec::KeyboardStroke keyboard{};
    codec::MouseStroke mouse{};
};

// A first-in first-out queue that keeps its storage.
class ItemQueue {
public:
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    Item& operator[](std::size_t index) noexcept { return items_[(head_ + index) & (items_.size() - 1)]; }
    const Item& operator[](std::size_t index) const noexcept {
        return items_[(head_ + index) & (items_.size() - 1)];
    }
    void push_back(const Item& item);
    void pop_front() noexcept;
    void erase(std::size_t index) noexcept;
    void clear() noexcept { head_ = count_ = 0; }

private:
    std::vector<Item> items_; // a power of two long
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// What a press emitted, for its repeats and its release.
struct Hold {
    enum class Kind : std::uint8_t {
        none,           // not down
        silent,         // nothing to undo (block, toggle, switch, a sequence)
        chord,          // keys and buttons held down
        pass,           // the stroke passed on: its release passes too
        host,           // the stroke handed to the host: its release too
        layer,          // a momentary layer
        one_shot,       // a one-shot chord's key, held
        one_shot_layer, // a one-shot layer's key, held
        combo,          // one key of a fired combo
    };
    Kind kind = Kind::none;
    bool repeats = true; // false once a tap-hold became a hold
    bool used = false;   // one-shot: another key was pressed while it was held
    bool chord_down = false;
    std::uint8_t layer = 0;
    std::uint8_t combo = 0;
    std::uint8_t extra_count = 0;
    std::uint32_t chord = 0;
    std::int32_t key_target = 0; // where its key outputs went; 0 for none
    std::int32_t button_target = 0;
    std::array<std::uint32_t, max_one_shots> extras{}; // armed one-shot chords this press took
};

struct ComboInstance {
    bool alive = false;
    std::uint16_t repeat_slot = 0; // the combo key pressed last, whose repeats repeat the action
    Hold hold;
};

enum class DecisionKind : std::uint8_t { none, tap_hold, combo };

struct DeviceState {
    bool attached = false;
    std::string hardware_id;
    const Section* section = nullptr;
    std::uint64_t focus_mask = 0;   // the section's conditions that hold for the application in front
    HeldInput physical;             // down as the device reported it, with rules or without
    std::bitset<slot_count> silent; // down, but what it emitted was released: swallow the rest
    std::vector<Hold> holds;        // slot_count entries once attached
    ItemQueue pending;
    DecisionKind decision = DecisionKind::none;
    std::uint16_t decision_action = no_action;
    std::int64_t deadline = no_time;
    // Layers: active while held, toggled or armed as one-shot; the stack keeps their order of activation.
    std::array<std::uint8_t, max_layers> held_layers{};
    std::bitset<max_layers> toggled;
    std::bitset<max_layers> armed_layers;
    std::array<std::uint8_t, max_layers> stack{};
    std::size_t stack_size = 0;
    // One-shot chords armed for the next key, and the one-shot keys held now.
    std::array<std::uint32_t, max_one_shots> armed_chords{};
    std::size_t armed_count = 0;
    std::array<std::uint16_t, max_one_shots> held_one_shots{};
    std::size_t held_one_shot_count = 0;
    std::int64_t last_press_time = no_time;
    std::uint16_t last_press_slot = 0;
    std::array<ComboInstance, max_combo_instances> combos{};
};

// A sequence playing its steps after a delay.
struct Playing {
    std::int32_t device = 0;
    const Section* section = nullptr;
    std::uint32_t next_step = 0;
    std::uint32_t end_step = 0;
    std::int64_t time = 0;
    std::int32_t key_target = 0;
    std::int32_t button_target = 0;
};

struct Engine::State {
    explicit State(std::shared_ptr<const Document> rules);

    std::shared_ptr<const Document> document;
    std::array<DeviceState, device_count> devices;
    std::vector<std::uint16_t> counts; // device_count * counted_outputs: how often each output is held
    std::vector<Playing> playing;
    std::vector<Event> out;
    std::int64_t now = INT64_MIN;
    std::int64_t next_deadline = no_time;
    Focus focus;

    // engine.cpp
    std::int64_t clock(std::int64_t time) noexcept;
    // The start of Engine::feed for a keyboard or a mouse stroke.
    template <typename Stroke>
    DeviceState* begin_feed(std::int32_t device, const Stroke& stroke, std::int64_t time_us);
    void run_timers(std::int64_t time);
    void refresh_deadline() noexcept;
    void input(std::int32_t device, const Item& item);
    void release_device_state(std::int32_t device);
    // Gives the device its section (or none). When rules start to apply, the keys already down (`held`
    // as the caller saw them, else `physical` as the engine was fed them) count as pressed and passed:
    // their repeats and releases pass too.
    void take_section(std::int32_t device, const Section* section, const HeldInput* held) noexcept;
    std::int32_t lowest_attached(bool keyboard) const noexcept;

    // engine_actions.cpp
    // Adds the event of a keyboard or a mouse stroke of the device; the other family's stroke stays zero.
    template <typename Stroke> void emit(std::int32_t device, Destination destination, const Stroke& stroke) {
        static_assert(std::is_same_v<Stroke, codec::KeyboardStroke> ||
                      std::is_same_v<Stroke, codec::MouseStroke>);
        Event event;
        event.device = device;
        event.destination = destination;
        if constexpr (std::is_same_v<Stroke, codec::KeyboardStroke>) {
            event.keyboard = stroke;
        } else {
            event.mouse = stroke;
        }
        out.push_back(event);
    }
    void emit_item(std::int32_t device, Destination destination, const Item& item);
    void press_output(std::int32_t key_target, std::int32_t button_target, const Output& output);
    void release_output(std::int32_t key_target, std::int32_t button_target, const Output& output);
    void press_chord(std::int32_t device, const Hold& hold, std::uint32_t chord);
    void release_chord(std::int32_t device, const Hold& hold, std::uint32_t chord);
    void tap_chord(const Section& section, std::uint32_t chord, std::int32_t key_target,
                   std::int32_t button_target);
    void set_targets(std::int32_t device, Hold& hold) const noexcept;
    // The rule of a slot in the active layers, with the application layers of `focus` (the press's mask);
    // no_action when none has one (the key passes).
    std::uint16_t lookup(const DeviceState& state, std::uint16_t slot, std::uint64_t focus) const noexcept;
    void update_layer(DeviceState& state, std::uint8_t layer) noexcept;
    void take_one_shots(std::int32_t device, Hold& hold);
    void take_one_shot_layers(DeviceState& state) noexcept;
    Hold press(std::int32_t device, std::uint16_t action, const Item& item);
    // The release of a slot's hold; `item` is the release stroke, when there is one to pass or hand on.
    void release(std::int32_t device, Hold& hold, std::uint16_t slot, const Item* item);
    void repeat(std::int32_t device, const Hold& hold, const Item& item);
    // Releases what a hold keeps down when no release stroke comes: replacement, removal, the end.
    void release_forced(std::int32_t device, Hold& hold);
    // Releases the armed one-shot chords a press took, last taken first.
    void release_extras(std::int32_t device, Hold& hold);
    void start_sequence(std::int32_t device, const Action& action, const Hold& hold);
    void play(Playing& sequence);

    // engine_focus.cpp
    // Whether the section's own condition held for the item when it came; a press that it did not hold
    // for passes as a key without rules.
    static bool section_active(const Item& item) noexcept;
    void refresh_focus_mask(DeviceState& state) const noexcept;

    // engine_decisions.cpp
    void run_device(std::int32_t device);
    // Handles the first item of the queue; false when it opens a decision and stays.
    bool process(std::int32_t device, Item& item);
    bool decide_tap_hold(std::int32_t device);
    bool decide_combo(std::int32_t device);
    bool fire_combo(std::int32_t device, std::size_t combo, std::size_t members);
};

} // namespace quarrow::rules
