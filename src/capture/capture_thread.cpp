#include "capture/capture_thread.hpp"

#include "capture/delivery.hpp"
#include "capture/device_identities.hpp"
#include "capture/rules_clock.hpp"
#include "capture/session_rules.hpp"
#include "capture/stop.hpp"
#include "capture/stroke_filter.hpp"
#include "codec/driver_records.hpp"
#include "driver/input.hpp"
#include "errors/last_error.hpp"
#include "errors/library_thread.hpp"
#include "platform/windows_error.hpp"
#include "rules/panic_chord.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarrow::capture {
namespace {

// The largest batch that one read takes per family.
constexpr std::uint32_t read_batch = 256;

// The longest wait for input before the thread looks at the session's stop request again. The
// cancellation event ends a wait at once; this bound ends capture when the event could not be set.
constexpr DWORD stop_poll_ms = 200;

// The driver context, looked at under io_lock. Only the stop sequence releases the driver (stop.hpp):
// this thread's own end, or `stop` after joining it, so the context stays valid for the rest of the
// round.
Result<driver::DriverContext*> current_driver(Session& session) {
    return DriverInUse(session).context();
}

QueuedStroke stroke_of(std::int32_t device, const driver::KeyboardInputRecord& record) noexcept {
    QueuedStroke entry;
    entry.device = device;
    entry.keyboard = codec::keyboard_stroke(record);
    return entry;
}

QueuedStroke stroke_of(std::int32_t device, const driver::MouseInputRecord& record) noexcept {
    QueuedStroke entry;
    entry.device = device;
    entry.mouse = codec::mouse_stroke(record);
    return entry;
}

Result<driver::SendResult> send_one(driver::DriverContext& context,
                                    const driver::KeyboardInputRecord& record) {
    return driver::send_keyboard_input(context, &record, 1);
}

Result<driver::SendResult> send_one(driver::DriverContext& context, const driver::MouseInputRecord& record) {
    return driver::send_mouse_input(context, &record, 1);
}

// A forward that fails says whether its record may have gone: the driver answered it took it, or its
// reply could not be read.
struct Forwarded {
    Result<void> result;
    bool may_have_gone = false;
};

// Hands one record back to the driver exactly as it was read, in one send.
template <typename Record> Forwarded forward(Session& session, const Record& record) {
    const DriverInUse driver(session);
    const Result<driver::DriverContext*> context = driver.context();
    if (context.failed()) {
        return {context.failure(), false};
    }
    const Result<driver::SendResult> sent = send_one(*context.value(), record);
    if (sent.failed()) {
        return {sent.failure(), false};
    }
    const driver::SendResult& result = sent.value();
    if (result.error != ERROR_SUCCESS || result.sent != 1) {
        return {windows_failure("Forward unfiltered input",
                                result.error != ERROR_SUCCESS ? result.error : ERROR_WRITE_FAULT),
                result.sent != 0 || !result.counted};
    }
    return {Result<void>{}, true};
}

// The same as the hand-back does it: a record the driver did not take is offered again
// (delivery.hpp). Answers whether it went.
template <typename Record> bool deliver(Session& session, const Record& record) {
    const DriverInUse driver(session);
    const Result<driver::DriverContext*> context = driver.context();
    if (context.failed()) {
        return false;
    }
    const Result<driver::SendResult> sent = send_retrying(*context.value(), &record, 1);
    return !sent.failed() && sent.value().sent == 1;
}

// What the look at one record found.
enum class Examined { queued, forward, unknown_source, queues_full, ruled, panic };

// The record's stroke, converted once, tells which keys the device holds.
void note_held_locked(Session& session, const QueuedStroke& entry, const driver::KeyboardInputRecord&) {
    rules::note_held(session.held[static_cast<std::size_t>(entry.device)], entry.keyboard);
}
void note_held_locked(Session& session, const QueuedStroke& entry, const driver::MouseInputRecord&) {
    rules::note_held(session.held[static_cast<std::size_t>(entry.device)], entry.mouse);
}

// Whether the record completes the panic chord; looked at before the record is noted as held.
bool completes_panic_chord_locked(const Session& session, const QueuedStroke& entry,
                                  const driver::KeyboardInputRecord&) noexcept {
    return session.panic_chord_on &&
           rules::completes_panic_chord(session.panic_chord, session.held, entry.device, entry.keyboard);
}
bool completes_panic_chord_locked(const Session&, const QueuedStroke&,
                                  const driver::MouseInputRecord&) noexcept {
    return false;
}

bool has_rules(const Session& session, std::int32_t device) noexcept {
    return (session.ruled_devices.load(std::memory_order_acquire) & (1U << static_cast<unsigned>(device))) !=
           0;
}

// One hold of state_lock per record: finds the record's device and, when the device's filter selects
// the stroke and capture still runs, queues it. A device with rules is left to them (`device` tells
// which), unless capture has stopped. The panic chord comes before all of it, whatever the device, its
// rules and its filter.
template <typename Record>
Examined examine(Session& session, std::uint32_t family, const Record& record, std::int32_t& device) {
    {
        const std::lock_guard state(session.state_lock);
        device = resolve_device_locked(session, family, record.source_id);
        if (device == 0) {
            return Examined::unknown_source;
        }
        const QueuedStroke entry = stroke_of(device, record);
        const bool panic = !session.stopped && completes_panic_chord_locked(session, entry, record);
        note_held_locked(session, entry, record);
        if (panic) {
            return Examined::panic;
        }
        if (!session.stopped && has_rules(session, device)) {
            return Examined::ruled;
        }
        if (session.stopped ||
            !filter_matches(session.filters[static_cast<std::size_t>(device)], device, entry)) {
            return Examined::forward;
        }
        if (session.queued_total >= max_queued_strokes) {
            return Examined::queues_full;
        }
        queue_stroke_locked(session, entry);
    }
    session.input_ready.notify_all();
    return Examined::queued;
}

Failure queues_full_failure() {
    return windows_failure("Script did not consume its input queue; capture released", ERROR_BUFFER_OVERFLOW);
}

// What the rules' output came to: a send that fell short ends capture as a failed forward does, a stroke
// for the host that met full queues as the queue bound does.
Result<void> ended_by(const OutputOutcome& outcome) {
    if (outcome.failure) {
        return *outcome.failure;
    }
    if (outcome.queues_full) {
        return queues_full_failure();
    }
    return {};
}

// Capture ends: nothing stays held down by the rules, which release what they hold while the driver
// still takes input. Best effort, as the hand-back of the batch is: the failure in hand stays the reason.
void release_rules_before_the_end(Session& session) noexcept {
    try {
        const DriverInUse driver(session);
        if (const Result<driver::DriverContext*> context = driver.context(); !context.failed()) {
            (void)release_rules(session, *context.value());
        }
    } catch (...) {
        // No memory for the release: the stop sequence releases the rules once more.
    }
}

// Per device: the keys whose strokes are swallowed, and among them those whose own press the driver
// refused, whose swallowed strokes count as undelivered input.
struct KeptKeys {
    std::array<rules::HeldInput, device_slot_count> keys{};
    std::array<rules::HeldInput, device_slot_count> refused{};
};

bool any_kept(const KeptKeys& kept) noexcept {
    return std::any_of(kept.keys.begin(), kept.keys.end(),
                       [](const rules::HeldInput& keys) { return keys.any(); });
}

// Whether a stroke is a repeat or the release of a kept key; a release lets the key go.
bool swallowed(rules::HeldInput& kept, const codec::KeyboardStroke& stroke) noexcept {
    const std::optional<std::uint16_t> slot = rules::key_slot_of(stroke);
    if (!slot || !kept.test(*slot)) {
        return false;
    }
    if ((stroke.state & rules::key_up_bit) != 0) {
        kept.reset(*slot);
    }
    return true;
}

// A mouse stroke is swallowed only when all it carries is kept buttons; their releases let them go.
bool swallowed(rules::HeldInput& kept, const codec::MouseStroke& stroke) noexcept {
    if (stroke.state == 0 || stroke.x != 0 || stroke.y != 0 || stroke.rolling != 0) {
        return false;
    }
    std::uint16_t kept_bits = 0;
    for (auto button = rules::MouseInput::left; rules::is_button(button);
         button = static_cast<rules::MouseInput>(static_cast<unsigned>(button) + 1)) {
        if (kept.test(rules::mouse_slot(button))) {
            kept_bits = static_cast<std::uint16_t>(kept_bits | rules::button_down_bit(button) |
                                                   rules::button_up_bit(button));
        }
    }
    if ((stroke.state & ~kept_bits) != 0) {
        return false;
    }
    for (auto button = rules::MouseInput::left; rules::is_button(button);
         button = static_cast<rules::MouseInput>(static_cast<unsigned>(button) + 1)) {
        if ((stroke.state & rules::button_up_bit(button)) != 0) {
            kept.reset(rules::mouse_slot(button));
        }
    }
    return true;
}

// The keys the rules left silent, or whose press the driver refused, that are still down, per device:
// what a hand-back and the watch after a stop swallow. Takes io_lock, then state_lock.
KeptKeys kept_keys_now(Session& session) {
    KeptKeys kept;
    const DriverInUse driver(session);
    if (!session.rules.engine) {
        return kept;
    }
    // The engine knows which silent keys are still down, those of a device that went away and came back
    // included, and which keys it handed to the host (the host can no longer receive their release, and
    // the system never saw them go down, unless a full queue sent the press there); a key whose own press
    // the driver refused is kept while its device holds it.
    const std::lock_guard state(session.state_lock);
    for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
        const auto index = static_cast<std::size_t>(device);
        kept.refused[index] = session.rules.unsent[index] & session.held[index];
        kept.keys[index] = session.rules.engine->silent_keys(device) |
                           (session.rules.engine->host_keys(device) & ~session.rules.sent_down[index]) |
                           kept.refused[index];
    }
    return kept;
}

// Whether the record is a repeat or the release of a kept key of its device (which it then lets go);
// notes what the device holds down either way.
template <typename Record>
bool swallowed_record(Session& session, std::uint32_t family, const Record& record, KeptKeys& kept) {
    QueuedStroke entry;
    {
        const std::lock_guard state(session.state_lock);
        const std::int32_t device = resolve_device_locked(session, family, record.source_id);
        if (device == 0) {
            return false;
        }
        entry = stroke_of(device, record);
        note_held_locked(session, entry, record);
    }
    const auto index = static_cast<std::size_t>(entry.device);
    rules::HeldInput& keys = kept.keys[index];
    const rules::HeldInput before = keys;
    bool taken = false;
    bool refused_key = false;
    if constexpr (std::is_same_v<Record, driver::KeyboardInputRecord>) {
        taken = swallowed(keys, entry.keyboard);
        const std::optional<std::uint16_t> slot = rules::key_slot_of(entry.keyboard);
        refused_key = slot && kept.refused[index].test(*slot);
    } else {
        taken = swallowed(keys, entry.mouse);
        refused_key = (before & kept.refused[index]).any();
    }
    if (taken && refused_key) {
        // A stroke of a key whose press never went: it reaches nobody, and is counted.
        const std::lock_guard state(session.state_lock);
        ++session.undelivered;
    }
    kept.refused[index] &= keys;
    return taken;
}

// Capture ends in the middle of a batch, whatever ended it (the queue bound, a forward the driver
// refused, a device refresh that failed): the user's input is not lost. Every record of the batch from
// `first` on goes to the system in order, before the driver is released. A record the driver refuses is
// offered again a few times (delivery.hpp) and the hand-back goes on with the next either way: what
// never went is counted as the session's undelivered input, which the host can read. The failure that
// ended capture stays its reason.
// The repeats and releases of keys that the rules left silent are swallowed, as the watch after the stop
// swallows them (`kept`: see kept_keys_now).
template <typename Record>
void hand_back_rest(Session& session, std::uint32_t family, const std::vector<Record>& records,
                    std::size_t first, KeptKeys& kept) {
    std::uint64_t lost = 0;
    for (std::size_t i = first; i < records.size(); ++i) {
        if (swallowed_record(session, family, records[i], kept)) {
            continue;
        }
        if (!deliver(session, records[i])) {
            ++lost;
        }
    }
    if (lost != 0) {
        const std::lock_guard state(session.state_lock);
        session.undelivered += lost;
    }
}

// Capture ends mid-batch with `failure`: the rules release what they hold, then the rest of the batch
// from `first` on goes to the system.
template <typename Record>
Result<void> end_mid_batch(Session& session, std::uint32_t family, const std::vector<Record>& records,
                           std::size_t first, Failure failure) {
    release_rules_before_the_end(session);
    KeptKeys kept = kept_keys_now(session);
    hand_back_rest(session, family, records, first, kept);
    return failure;
}

// Record by record, in list order: each is queued or forwarded before the next is looked at. A record
// from a source that no connected slot carries refreshes the identities once and is looked at again.
template <typename Record>
Result<void> route_records(Session& session, std::uint32_t family, const std::vector<Record>& records) {
    // The first record that has gone neither to a queue nor to the driver. A forward that fails spends
    // its record only when the driver may have taken it, since a second try could inject it twice. So
    // does a record whose rules' output was carried out in part.
    std::size_t unsettled = 0;
    try {
        for (std::size_t i = 0; i < records.size(); ++i) {
            unsettled = i;
            const Record& record = records[i];
            std::int32_t device = 0;
            Examined examined = examine(session, family, record, device);
            if (examined == Examined::unknown_source) {
                if (Result<void> refreshed = refresh_identities(session); refreshed.failed()) {
                    return end_mid_batch(session, family, records, unsettled, std::move(refreshed.failure()));
                }
                examined = examine(session, family, record, device);
            }
            if constexpr (std::is_same_v<Record, driver::KeyboardInputRecord>) {
                if (examined == Examined::panic) {
                    PanicOutcome panic;
                    {
                        const DriverInUse driver(session);
                        const Result<driver::DriverContext*> context = driver.context();
                        if (context.failed()) {
                            return end_mid_batch(session, family, records, unsettled, context.failure());
                        }
                        panic = toggle_suspension(session, *context.value(), device, record);
                    }
                    if (panic.took_record) {
                        unsettled = i + 1;
                    }
                    if (Result<void> carried = ended_by(panic.output); carried.failed()) {
                        return end_mid_batch(session, family, records, unsettled,
                                             std::move(carried.failure()));
                    }
                    if (panic.took_record) {
                        continue;
                    }
                    // A device without rules: its record goes on as any other's.
                    examined = examine(session, family, record, device);
                }
            }
            if (examined == Examined::ruled) {
                std::optional<OutputOutcome> outcome;
                {
                    const DriverInUse driver(session);
                    const Result<driver::DriverContext*> context = driver.context();
                    if (context.failed()) {
                        return end_mid_batch(session, family, records, unsettled, context.failure());
                    }
                    outcome = feed_rules(session, *context.value(), device, record);
                }
                if (outcome) {
                    unsettled = i + 1;
                    if (outcome->fed_record_lost) {
                        const std::lock_guard state(session.state_lock);
                        ++session.undelivered;
                    }
                    if (Result<void> carried = ended_by(*outcome); carried.failed()) {
                        return end_mid_batch(session, family, records, unsettled,
                                             std::move(carried.failure()));
                    }
                    continue;
                }
                // The rules were cleared meanwhile: the record is looked at as any other.
                examined = examine(session, family, record, device);
            }
            if (examined == Examined::queues_full) {
                return end_mid_batch(session, family, records, unsettled, queues_full_failure());
            }
            if (examined != Examined::queued) {
                Forwarded forwarded = forward(session, record);
                if (forwarded.result.failed()) {
                    // A record the driver did not take is handed back with the rest.
                    unsettled = forwarded.may_have_gone ? i + 1 : i;
                    return end_mid_batch(session, family, records, unsettled,
                                         std::move(forwarded.result.failure()));
                }
                unsettled = i + 1;
            }
        }
    } catch (...) {
        // A lack of memory: the rest of the batch still goes to the system before capture ends.
        release_rules_before_the_end(session);
        KeptKeys kept;
        hand_back_rest(session, family, records, unsettled, kept);
        throw;
    }
    return {};
}

// Runs the rules' timers that are due and answers how long the wait for input may last: until the next
// timer (in milliseconds rounded up), at most `stop_poll_ms`. While no timer runs, that is a load. Fails
// as the rules' output fails (ended_by).
Result<DWORD> run_timers(Session& session) {
    std::int64_t deadline = session.rules_deadline.load(std::memory_order_acquire);
    if (deadline == no_rules_deadline) {
        return stop_poll_ms;
    }
    std::int64_t now = rules_clock_us();
    if (deadline <= now) {
        OutputOutcome outcome;
        {
            const DriverInUse driver(session);
            const Result<driver::DriverContext*> context = driver.context();
            if (context.failed()) {
                return context.failure();
            }
            outcome = run_rules_timers(session, *context.value());
        }
        if (Result<void> carried = ended_by(outcome); carried.failed()) {
            return std::move(carried.failure());
        }
        deadline = session.rules_deadline.load(std::memory_order_acquire);
        if (deadline == no_rules_deadline) {
            return stop_poll_ms;
        }
        now = rules_clock_us();
    }
    const std::int64_t remaining_ms = (std::max<std::int64_t>(deadline - now, 0) + 999) / 1000;
    return static_cast<DWORD>(std::min<std::int64_t>(remaining_ms, stop_poll_ms));
}

// Reads one batch of a family under io_lock and routes it.
template <typename Record, typename Read>
Result<void> read_and_route(Session& session, std::uint32_t family, std::vector<Record>& records, Read read) {
    {
        const DriverInUse driver(session);
        const Result<driver::DriverContext*> context = driver.context();
        if (context.failed()) {
            return context.failure();
        }
        if (Result<void> taken = read(*context.value(), records, read_batch); taken.failed()) {
            return taken;
        }
    }
    return route_records(session, family, records);
}

// The stop code of the failure that ended capture: its own code, but 31 for an argument failure as for
// anything that is not a Windows failure or a lack of memory.
std::uint32_t stop_code_of(const Failure& failure) noexcept {
    switch (failure.kind) {
    case FailureKind::windows:
        return failure.code;
    case FailureKind::out_of_memory:
        return ERROR_NOT_ENOUGH_MEMORY;
    case FailureKind::argument:
    case FailureKind::other:
        break;
    }
    return ERROR_GEN_FAILURE;
}

// While a device with rules holds a key or button down, the devices are looked at this often, whatever
// the input of other devices: a removed device's keys are released within about this time, and an unplug
// and replug is seen unless both fall between two looks.
constexpr DWORD removal_look_ms = 10;

// Whether a device with rules holds a key or button down, as its records show.
bool ruled_input_down(Session& session) {
    const std::uint32_t ruled = session.ruled_devices.load(std::memory_order_acquire);
    if (ruled == 0) {
        return false;
    }
    const std::lock_guard state(session.state_lock);
    for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
        if ((ruled & (1U << static_cast<unsigned>(device))) != 0 &&
            session.held[static_cast<std::size_t>(device)].any()) {
            return true;
        }
    }
    return false;
}

Result<void> capture_loop(Session& session, std::vector<driver::KeyboardInputRecord>& keyboard,
                          std::vector<driver::MouseInputRecord>& mouse) {
    const HANDLE cancel = session.cancel_event.get();
    std::int64_t last_look_us = rules_clock_us();
    while (!session.stop_requested.load(std::memory_order_acquire) &&
           WaitForSingleObject(cancel, 0) != WAIT_OBJECT_0) {
        Result<DWORD> wait_ms = run_timers(session);
        if (wait_ms.failed()) {
            return wait_ms.failure();
        }
        const bool watching = ruled_input_down(session);
        if (watching) {
            const std::int64_t now = rules_clock_us();
            if (now - last_look_us >= std::int64_t{removal_look_ms} * 1000) {
                last_look_us = now;
                if (Result<void> refreshed = refresh_identities(session); refreshed.failed()) {
                    return refreshed;
                }
            }
            wait_ms = std::min(wait_ms.value(), removal_look_ms);
        }
        const Result<driver::DriverContext*> context = current_driver(session);
        if (context.failed()) {
            return context.failure();
        }
        // No lock is held while waiting, so host threads can inject meanwhile.
        QUARROW_ASSERT_NOT_HELD(session.io_lock);
        QUARROW_ASSERT_NOT_HELD(session.state_lock);
        const Result<std::uint8_t> found =
            driver::wait_for_input(*context.value(), wait_ms.value(), cancel, session.wake_event.get());
        if (found.failed()) {
            return found.failure();
        }
        const std::uint8_t families = found.value();
        if (families == 0 && !watching && wait_ms.value() == stop_poll_ms &&
            session.ruled_devices.load(std::memory_order_acquire) != 0 &&
            !session.stop_requested.load(std::memory_order_acquire)) {
            // Idle with rules set: a look at the devices finds one that went away while the rules held
            // its keys down, and releases them.
            if (Result<void> refreshed = refresh_identities(session); refreshed.failed()) {
                return refreshed;
            }
        }
        if ((families & driver::keyboard_family_bit) != 0) {
            if (Result<void> routed =
                    read_and_route(session, driver::keyboard_family, keyboard, &driver::read_keyboard_input);
                routed.failed()) {
                return routed;
            }
        }
        if ((families & driver::mouse_family_bit) != 0) {
            if (Result<void> routed =
                    read_and_route(session, driver::mouse_family, mouse, &driver::read_mouse_input);
                routed.failed()) {
                return routed;
            }
        }
    }
    return {};
}

// Capture has stopped with `code` (0: none), as the host sees it from now on: the stop code, `stopped`,
// ready_event and input_ready, as end_capture does them.
void announce_stop(Session& session, std::uint32_t code) {
    {
        const std::lock_guard state(session.state_lock);
        if (code != ERROR_SUCCESS) {
            session.stop_code = code;
        }
        session.stopped = true;
    }
    SetEvent(session.ready_event.get());
    session.input_ready.notify_all();
}

// How long one wait for input lasts while the thread watches the keys still down after capture
// stopped: it waits on no cancellation event (the cancel set it already) and looks at `destroying`
// between waits, so a close waits for this at most.
constexpr DWORD watch_poll_ms = 10;

// One batch read while watching: each record is swallowed or forwarded, in order. A forward that fails
// ends the watch; the rest of the batch is handed back.
template <typename Record>
bool watch_records(Session& session, std::uint32_t family, const std::vector<Record>& records,
                   KeptKeys& kept) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (swallowed_record(session, family, record, kept)) {
            continue;
        }
        Forwarded forwarded = forward(session, record);
        if (forwarded.result.failed()) {
            hand_back_rest(session, family, records, forwarded.may_have_gone ? i + 1 : i, kept);
            return false;
        }
    }
    return true;
}

// Capture has stopped, but the context stays (a cancel, the queue bound, any failure but a revoked
// driver): a key that the rules left silent, or handed to the host, may still be down. Until each is
// released the thread goes on reading: their repeats and releases are swallowed, since the system never
// saw their press (CapsLock's repeats would toggle it) and the host can no longer receive, and every
// other record goes to the system as it came, as after any stop. The watch ends
// once none is down, on a failure of the driver, or when the context is destroyed.
void watch_kept_keys(Session& session, std::uint32_t code, std::vector<driver::KeyboardInputRecord>& keyboard,
                     std::vector<driver::MouseInputRecord>& mouse) {
    {
        const DriverInUse driver(session);
        if (driver.context().failed() || !session.rules.engine) {
            return;
        }
        // What the rules still hold is released first (the cancel, or the end of a batch, did so already).
        release_rules_at_stop(session);
    }
    KeptKeys kept = kept_keys_now(session);
    if (!any_kept(kept)) {
        return;
    }
    // The host learns of the stop now, not when the watch ends.
    announce_stop(session, code);
    while (any_kept(kept) && !session.destroying.load(std::memory_order_acquire)) {
        const Result<driver::DriverContext*> context = current_driver(session);
        if (context.failed()) {
            return;
        }
        const Result<std::uint8_t> found = driver::wait_for_input(*context.value(), watch_poll_ms, nullptr);
        if (found.failed()) {
            return;
        }
        const auto read_and_watch = [&](auto& records, std::uint32_t family, auto read) {
            {
                const DriverInUse driver(session);
                const Result<driver::DriverContext*> held = driver.context();
                if (held.failed() || read(*held.value(), records, read_batch).failed()) {
                    return false;
                }
            }
            return watch_records(session, family, records, kept);
        };
        if ((found.value() & driver::keyboard_family_bit) != 0 &&
            !read_and_watch(keyboard, driver::keyboard_family, &driver::read_keyboard_input)) {
            return;
        }
        if ((found.value() & driver::mouse_family_bit) != 0 &&
            !read_and_watch(mouse, driver::mouse_family, &driver::read_mouse_input)) {
            return;
        }
    }
}

} // namespace

void run_capture(Session& session) noexcept {
    // This thread runs on a stack of the library's own.
    errors::mark_library_thread();
    std::uint32_t code = ERROR_SUCCESS;
    try {
        // Reserved once for the thread's whole life: steady reading allocates nothing.
        std::vector<driver::KeyboardInputRecord> keyboard;
        std::vector<driver::MouseInputRecord> mouse;
        keyboard.reserve(read_batch);
        mouse.reserve(read_batch);
        if (const Result<void> ended = capture_loop(session, keyboard, mouse); ended.failed()) {
            code = stop_code_of(ended.failure());
        }
        if (code != ERROR_OPERATION_ABORTED) {
            // A revoked driver takes no input any more; after anything else the keys still down are
            // watched until they are released.
            watch_kept_keys(session, code, keyboard, mouse);
        }
    } catch (...) {
        // A lack of memory, the only failure that is raised; anything else counts as a general failure.
        const errors::CaughtFailure caught = errors::classify_current_failure();
        code = caught.kind == FailureKind::out_of_memory ? caught.code : ERROR_GEN_FAILURE;
    }
    // The stop sequence, after a cancellation and after a failure alike.
    end_capture(session, code);
}

} // namespace quarrow::capture
