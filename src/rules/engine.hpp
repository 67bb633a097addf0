#pragma once
// The rules engine: one per capture session. Strokes of devices and the time go in; the strokes to
// inject, to hand to the host and to pass on come out, in order, with the next time the engine must be
// woken. It knows no locks, threads, driver or system: the caller gives it the time (monotonic
// microseconds) and does what the events say. The same document and the same calls give the same
// events.
//
//     Engine engine(parsed.document);
//     engine.attach({1, "HID\\VID_046D&PID_C31C"});        // when device 1 is first seen
//     if (engine.has_rules(1)) {                           // cheap: asked for every record
//         for (const Event& event : engine.feed(1, stroke, now_us)) { ... }
//     }
//     if (auto deadline = engine.next_deadline()) { ... wait until *deadline, then engine.advance(...) }
//     engine.release_all(now_us);                          // cancel, close, end of capture
//
// Every call that returns events returns a view of the engine's own buffer, valid until the next call;
// the buffers are kept, so a session in its steady state allocates nothing. The engine raises nothing but
// std::bad_alloc (when it must grow a buffer).
//
// Times: each call carries the time of its input. Times must not go backwards; an earlier time is taken
// as the latest one seen. Timers that fall due at a time run before input stamped with that same time:
// a tap-hold key released exactly at its timeout is a hold, a combo key pressed exactly at the end of its
// window is too late.
//
// Nothing stays down: for each physical key the engine remembers what its press emitted, and the key's
// release emits the matching releases whatever the layers or the rules have become since.
// release_all, release_device and replace emit the release of everything the engine holds down.
//
// The application in front: the caller tells the engine which it is (set_focus), as it tells the time,
// before it feeds the strokes that come after the change. A press uses the rules of the application in
// front when it is fed (its section's "when", the application layers), even when it waits for a
// tap-hold or a combo to be decided; its repeats and its release follow what the press did. Until told
// otherwise, no application is in front.
//
// Decisions are per device: while a tap-hold key or a combo of a device waits to be decided, the later
// input of that device waits behind it (movement excepted); other devices go on.

#include "codec/strokes.hpp"
#include "rules/device_match.hpp"
#include "rules/focus.hpp"
#include "rules/held_input.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quarrow::rules {

class Document;

// What the caller does with an event's stroke.
enum class Destination : std::uint8_t {
    inject, // send it to the system as the device's input (the driver's send)
    host,   // queue it for the host as a selected stroke of the device
    pass,   // go on as today: the device's filter decides between the host's queue and the system
};

// One output of the engine. The device number says which stroke is meant: `keyboard` for 1..10,
// `mouse` for 11..20; the other is all zero. An event may name another device than the input's: a mouse
// button mapped to a key is injected as a keyboard's input.
struct Event {
    std::int32_t device = 0;
    Destination destination = Destination::pass;
    codec::KeyboardStroke keyboard{};
    codec::MouseStroke mouse{};
};

class Engine {
public:
    explicit Engine(std::shared_ptr<const Document> document);
    ~Engine();
    Engine(Engine&&) noexcept;
    Engine& operator=(Engine&&) noexcept;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Tells the engine of a device (number 1..20 and hardware ID) and picks the section that applies to
    // it. Call it for every device when it is first seen (present when capture starts, or plugged in
    // later), before its first stroke. Attaching an attached device again with another description
    // releases what it holds first (those are the events) and matches it anew; with the same description
    // it changes nothing. Invalid numbers are ignored. `held` is what the device holds down now, for a
    // caller that does not feed the strokes of devices without rules (held_input.hpp); without it the
    // engine goes by the strokes it was fed. A key already down when rules start to apply counts as
    // passed: its repeats and its release pass.
    std::span<const Event> attach(const DeviceDescription& device, std::int64_t time_us,
                                  const HeldInput* held = nullptr);

    // Whether a section applies to the device: false for devices not attached. A device without rules
    // need not be fed at all; feeding it passes every stroke unchanged and keeps which of its keys are
    // down (for rules that start to apply to it later, when attach or replace is given no HeldInput).
    bool has_rules(std::int32_t device) const noexcept;

    // One input record of a keyboard (1..10) or a mouse (11..20). The stroke of a device without rules
    // comes back as one pass event; a stroke of the wrong family for the device number (which no device
    // produces) gives no event.
    std::span<const Event> feed(std::int32_t device, const codec::KeyboardStroke& stroke,
                                std::int64_t time_us);
    std::span<const Event> feed(std::int32_t device, const codec::MouseStroke& stroke, std::int64_t time_us);

    // Runs the timers that are due at the time: tap-hold timeouts, combo windows, the later steps of a
    // sequence with delays.
    std::span<const Event> advance(std::int64_t time_us);

    // The earliest time at which advance has something to do, or nothing while no timer runs.
    std::optional<std::int64_t> next_deadline() const noexcept;

    // Releases every key and button the engine holds down (remaps, chords, one-shots, the keys of held
    // layers) and drops what waits: input held back for a decision (a held-back release of a passed key
    // still passes), the remaining steps of sequences. Layers and one-shots end. A key still down whose
    // press emitted something, or was held back, is silent until its release (its repeats and release
    // are swallowed); a key whose stroke passed or went to the host keeps going there.
    std::span<const Event> release_all(std::int64_t time_us);

    // The same for one device, for a device that was removed: its keys are then taken as up (nothing is
    // silent). It stays attached; a device that comes back with another description is attached again.
    std::span<const Event> release_device(std::int32_t device, std::int64_t time_us);

    // Replaces the document: releases everything as release_all does (the same keys become silent), then
    // matches every attached device against the new document. Keys pressed after the replacement follow
    // the new rules. The integrator calls this rather than building a new engine, so that held keys are
    // accounted for across the change. `held`, indexed by device number, is what each device holds down
    // now, as for attach; a device whose rules start to apply goes by it.
    std::span<const Event> replace(std::shared_ptr<const Document> document, std::int64_t time_us,
                                   std::span<const HeldInput> held = {});

    // The application in front from now on (engine_focus.cpp). Emits nothing: held keys stay as their
    // presses made them. Raises nothing but std::bad_alloc (the texts are copied).
    void set_focus(const Focus& focus);
    const Focus& focus() const noexcept;

    const std::shared_ptr<const Document>& document() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace quarrow::rules
