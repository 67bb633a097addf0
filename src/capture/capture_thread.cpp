#include "capture/capture_thread.hpp"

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

#include <algorithm>
#include <optional>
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

// Hands one record back to the driver exactly as it was read.
template <typename Record> Result<void> forward(Session& session, const Record& record) {
    const DriverInUse driver(session);
    const Result<driver::DriverContext*> context = driver.context();
    if (context.failed()) {
        return context.failure();
    }
    const Result<driver::SendResult> sent = send_one(*context.value(), record);
    if (sent.failed()) {
        return sent.failure();
    }
    const driver::SendResult& result = sent.value();
    if (result.error != ERROR_SUCCESS || result.sent != 1) {
        return windows_failure("Forward unfiltered input",
                               result.error != ERROR_SUCCESS ? result.error : ERROR_WRITE_FAULT);
    }
    return {};
}

// What the look at one record found.
enum class Examined { queued, forward, unknown_source, queues_full, ruled };

// The record's stroke, converted once, tells which keys the device holds.
void note_held_locked(Session& session, const QueuedStroke& entry, const driver::KeyboardInputRecord&) {
    rules::note_held(session.held[static_cast<std::size_t>(entry.device)], entry.keyboard);
}
void note_held_locked(Session& session, const QueuedStroke& entry, const driver::MouseInputRecord&) {
    rules::note_held(session.held[static_cast<std::size_t>(entry.device)], entry.mouse);
}

bool has_rules(const Session& session, std::int32_t device) noexcept {
    return (session.ruled_devices.load(std::memory_order_acquire) & (1U << static_cast<unsigned>(device))) !=
           0;
}

// One hold of state_lock per record: finds the record's device and, when the device's filter selects
// the stroke and capture still runs, queues it. A device with rules is left to them (`device` tells
// which), unless capture has stopped.
template <typename Record>
Examined examine(Session& session, std::uint32_t family, const Record& record, std::int32_t& device) {
    {
        const std::lock_guard state(session.state_lock);
        device = resolve_device_locked(session, family, record.source_id);
        if (device == 0) {
            return Examined::unknown_source;
        }
        const QueuedStroke entry = stroke_of(device, record);
        note_held_locked(session, entry, record);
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

// Capture ends in the middle of a batch, whatever ended it (the queue bound, a forward the driver
// refused, a device refresh that failed): the user's input is not lost. Every record of the batch from
// `first` on goes to the system in order, before the driver is released. A forward that fails ends the
// hand-back, since the driver no longer takes input; the failure that ended capture stays its reason.
template <typename Record>
void hand_back_rest(Session& session, const std::vector<Record>& records, std::size_t first) {
    for (std::size_t i = first; i < records.size(); ++i) {
        if (forward(session, records[i]).failed()) {
            return;
        }
    }
}

// Capture ends mid-batch with `failure`: the rules release what they hold, then the rest of the batch
// from `first` on goes to the system.
template <typename Record>
Result<void> end_mid_batch(Session& session, const std::vector<Record>& records, std::size_t first,
                           Failure failure) {
    release_rules_before_the_end(session);
    hand_back_rest(session, records, first);
    return failure;
}

// Record by record, in list order: each is queued or forwarded before the next is looked at. A record
// from a source that no connected slot carries refreshes the identities once and is looked at again.
template <typename Record>
Result<void> route_records(Session& session, std::uint32_t family, const std::vector<Record>& records) {
    // The first record that has gone neither to a queue nor to the driver. A forward that fails spends
    // its record all the same: the driver may have taken it, and a second try could inject it twice. So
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
                    return end_mid_batch(session, records, unsettled, std::move(refreshed.failure()));
                }
                examined = examine(session, family, record, device);
            }
            if (examined == Examined::ruled) {
                std::optional<OutputOutcome> outcome;
                {
                    const DriverInUse driver(session);
                    const Result<driver::DriverContext*> context = driver.context();
                    if (context.failed()) {
                        return end_mid_batch(session, records, unsettled, context.failure());
                    }
                    outcome = feed_rules(session, *context.value(), device, record);
                }
                if (outcome) {
                    unsettled = i + 1;
                    if (Result<void> carried = ended_by(*outcome); carried.failed()) {
                        return end_mid_batch(session, records, unsettled, std::move(carried.failure()));
                    }
                    continue;
                }
                // The rules were cleared meanwhile: the record is looked at as any other.
                examined = examine(session, family, record, device);
            }
            if (examined == Examined::queues_full) {
                return end_mid_batch(session, records, unsettled, queues_full_failure());
            }
            if (examined != Examined::queued) {
                unsettled = i + 1;
                if (Result<void> forwarded = forward(session, record); forwarded.failed()) {
                    return end_mid_batch(session, records, unsettled, std::move(forwarded.failure()));
                }
            }
        }
    } catch (...) {
        // A lack of memory: the rest of the batch still goes to the system before capture ends.
        release_rules_before_the_end(session);
        hand_back_rest(session, records, unsettled);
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

Result<void> capture_loop(Session& session, std::vector<driver::KeyboardInputRecord>& keyboard,
                          std::vector<driver::MouseInputRecord>& mouse) {
    const HANDLE cancel = session.cancel_event.get();
    while (!session.stop_requested.load(std::memory_order_acquire) &&
           WaitForSingleObject(cancel, 0) != WAIT_OBJECT_0) {
        const Result<DWORD> wait_ms = run_timers(session);
        if (wait_ms.failed()) {
            return wait_ms.failure();
        }
        const Result<driver::DriverContext*> context = current_driver(session);
        if (context.failed()) {
            return context.failure();
        }
        // No lock is held while waiting, so host threads can inject meanwhile.
        QUARROW_ASSERT_NOT_HELD(session.io_lock);
        QUARROW_ASSERT_NOT_HELD(session.state_lock);
        const Result<std::uint8_t> found = driver::wait_for_input(*context.value(), wait_ms.value(), cancel);
        if (found.failed()) {
            return found.failure();
        }
        const std::uint8_t families = found.value();
        if (families == 0 && wait_ms.value() == stop_poll_ms &&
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
    } catch (...) {
        // A lack of memory, the only failure that is raised; anything else counts as a general failure.
        const errors::CaughtFailure caught = errors::classify_current_failure();
        code = caught.kind == FailureKind::out_of_memory ? caught.code : ERROR_GEN_FAILURE;
    }
    // The stop sequence, after a cancellation and after a failure alike.
    end_capture(session, code);
}

} // namespace quarrow::capture
