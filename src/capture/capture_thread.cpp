#include "capture/capture_thread.hpp"

#include "capture/device_identities.hpp"
#include "capture/rules_clock.hpp"
#include "capture/session_rules.hpp"
#include "codec/driver_records.hpp"
#include "driver/input.hpp"
#include "errors/last_error.hpp"
#include "platform/windows_error.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace quarrow::capture {
namespace {

// The largest batch that one read takes per family.
constexpr std::uint32_t read_batch = 256;

// The longest wait for input before the thread looks at the session's stop request again. The
// cancellation event ends a wait at once; this bound ends capture when the event could not be set.
constexpr DWORD stop_poll_ms = 200;

constexpr std::uint16_t movement_filter = 0x1000;
constexpr std::uint16_t absolute_position_flag = 0x0001;

// The driver context, looked at under io_lock. Only this thread and `stop`, after joining it, release
// the driver, so the context stays valid for the rest of the round.
driver::DriverContext& current_driver(Session& session) {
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

driver::SendResult send_one(driver::DriverContext& context, const driver::KeyboardInputRecord& record) {
    return driver::send_keyboard_input(context, &record, 1);
}

driver::SendResult send_one(driver::DriverContext& context, const driver::MouseInputRecord& record) {
    return driver::send_mouse_input(context, &record, 1);
}

// Hands one record back to the driver exactly as it was read.
template <typename Record> void forward(Session& session, const Record& record) {
    const DriverInUse driver(session);
    const driver::SendResult result = send_one(driver.context(), record);
    if (result.error != ERROR_SUCCESS || result.sent != 1) {
        raise_windows_error("Forward unfiltered input",
                            result.error != ERROR_SUCCESS ? result.error : ERROR_WRITE_FAULT);
    }
}

// What the look at one record found.
enum class Examined { queued, forward, unknown_source, queues_full, ruled };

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
        if (!session.stopped && has_rules(session, device)) {
            return Examined::ruled;
        }
        QueuedStroke entry = stroke_of(device, record);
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

// A send of the rules' output that fell short ends capture as a failed forward does.
void raise_if_failed(const OutputOutcome& outcome) {
    if (outcome.error != 0) {
        raise_windows_error(outcome.failure, outcome.error);
    }
}

[[noreturn]] void raise_queues_full() {
    raise_windows_error("Script did not consume its input queue; capture released", ERROR_BUFFER_OVERFLOW);
}

// Capture ends: nothing stays held down by the rules, which release what they hold while the driver
// still takes input. Best effort, as the hand-back of the batch is: the failure in hand stays the reason.
void release_rules_before_the_end(Session& session) noexcept {
    try {
        const DriverInUse driver(session);
        (void)release_rules(session, driver.context());
    } catch (...) {
        // The driver no longer takes input, or there was no memory for the release.
    }
}

// Capture ends in the middle of a batch, whatever ended it (the queue bound, a forward the driver
// refused, a device refresh that failed): the user's input is not lost. Every record of the batch from
// `first` on goes to the system in order, before the driver is released. A forward that fails ends the
// hand-back, since the driver no longer takes input; the failure that ended capture stays its reason.
template <typename Record>
void hand_back_rest(Session& session, const std::vector<Record>& records, std::size_t first) noexcept {
    for (std::size_t i = first; i < records.size(); ++i) {
        try {
            forward(session, records[i]);
        } catch (...) {
            return;
        }
    }
}

// Record by record, in list order: each is queued or forwarded before the next is looked at. A record
// from a source that no connected slot carries refreshes the identities once and is looked at again.
template <typename Record>
void route_records(Session& session, std::uint32_t family, const std::vector<Record>& records) {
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
                refresh_identities(session);
                examined = examine(session, family, record, device);
            }
            if (examined == Examined::ruled) {
                std::optional<OutputOutcome> outcome;
                {
                    const DriverInUse driver(session);
                    outcome = feed_rules(session, driver.context(), device, record);
                }
                if (outcome) {
                    unsettled = i + 1;
                    raise_if_failed(*outcome);
                    if (outcome->queues_full) {
                        raise_queues_full();
                    }
                    continue;
                }
                // The rules were cleared meanwhile: the record is looked at as any other.
                examined = examine(session, family, record, device);
            }
            if (examined == Examined::queues_full) {
                raise_queues_full();
            }
            if (examined != Examined::queued) {
                unsettled = i + 1;
                forward(session, record);
            }
        }
    } catch (...) {
        release_rules_before_the_end(session);
        hand_back_rest(session, records, unsettled);
        throw;
    }
}

// Runs the rules' timers that are due and answers how long the wait for input may last: until the next
// timer (in milliseconds rounded up), at most `stop_poll_ms`. While no timer runs, that is a load.
DWORD run_timers(Session& session) {
    std::int64_t deadline = session.rules_deadline.load(std::memory_order_acquire);
    if (deadline == no_rules_deadline) {
        return stop_poll_ms;
    }
    std::int64_t now = rules_clock_us();
    if (deadline <= now) {
        OutputOutcome outcome;
        {
            const DriverInUse driver(session);
            outcome = run_rules_timers(session, driver.context());
        }
        raise_if_failed(outcome);
        if (outcome.queues_full) {
            raise_queues_full();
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

// The stop code for the failure in hand: its own code, but 31 for an argument failure as for anything
// that is not a Windows failure or a lack of memory.
std::uint32_t stop_code_of_current_failure() noexcept {
    const errors::CaughtFailure failure = errors::classify_current_failure();
    return failure.kind == errors::FailureKind::argument ? ERROR_GEN_FAILURE : failure.code;
}

void capture_loop(Session& session, std::vector<driver::KeyboardInputRecord>& keyboard,
                  std::vector<driver::MouseInputRecord>& mouse) {
    const HANDLE cancel = session.cancel_event.get();
    while (!session.stop_requested.load(std::memory_order_acquire) &&
           WaitForSingleObject(cancel, 0) != WAIT_OBJECT_0) {
        const DWORD wait_ms = run_timers(session);
        driver::DriverContext& context = current_driver(session);
        // No lock is held while waiting, so host threads can inject meanwhile.
        const std::uint8_t families = driver::wait_for_input(context, wait_ms, cancel);
        if (families == 0 && wait_ms == stop_poll_ms &&
            session.ruled_devices.load(std::memory_order_acquire) != 0 &&
            !session.stop_requested.load(std::memory_order_acquire)) {
            // Idle with rules set: a look at the devices finds one that went away while the rules held
            // its keys down, and releases them.
            refresh_identities(session);
        }
        if ((families & driver::keyboard_family_bit) != 0) {
            driver::read_keyboard_input(DriverInUse(session).context(), keyboard, read_batch);
            route_records(session, driver::keyboard_family, keyboard);
        }
        if ((families & driver::mouse_family_bit) != 0) {
            driver::read_mouse_input(DriverInUse(session).context(), mouse, read_batch);
            route_records(session, driver::mouse_family, mouse);
        }
    }
}

} // namespace

void run_capture(Session& session) noexcept {
    try {
        // Reserved once for the thread's whole life: steady reading allocates nothing.
        std::vector<driver::KeyboardInputRecord> keyboard;
        std::vector<driver::MouseInputRecord> mouse;
        keyboard.reserve(read_batch);
        mouse.reserve(read_batch);
        capture_loop(session, keyboard, mouse);
    } catch (...) {
        const std::uint32_t code = stop_code_of_current_failure();
        const std::lock_guard state(session.state_lock);
        session.stop_code = code;
    }

    // The stop sequence, after a cancellation and after a failure alike.
    {
        const std::lock_guard state(session.state_lock);
        session.stopped = true;
    }
    signal_stop_event(session, session.ready_event.get());
    {
        const std::lock_guard io(session.io_lock);
        release_rules_at_stop(session);
        // Destroying the driver context closes its device handle, which ends the driver's capture context.
        session.driver.context.reset();
        session.driver.devices.clear();
    }
    session.input_ready.notify_all();
}

bool filter_matches(std::uint16_t filter, std::int32_t device, const QueuedStroke& stroke) noexcept {
    if (filter == 0) {
        return false;
    }
    if (device >= first_keyboard_device && device <= last_keyboard_device) {
        const std::uint32_t state = stroke.keyboard.state;
        const bool key_up = (state & 0x1u) != 0;
        // State bit k (k >= 1) is selected by filter bit k + 1.
        const std::uint32_t further = (state & 0xFFFEu) << 1;
        return ((filter & 0x0001u) != 0 && !key_up) || ((filter & 0x0002u) != 0 && key_up) ||
               (further & filter) != 0;
    }
    const codec::MouseStroke& mouse = stroke.mouse;
    if ((filter & mouse.state) != 0) {
        return true;
    }
    const bool moves = mouse.x != 0 || mouse.y != 0 || (mouse.flags & absolute_position_flag) != 0;
    return (filter & movement_filter) != 0 && moves;
}

std::int32_t oldest_queued_device(const Session& session) noexcept {
    std::int32_t oldest = 0;
    std::uint64_t oldest_sequence = 0;
    for (std::int32_t device = first_keyboard_device; device <= last_mouse_device; ++device) {
        const auto& queue = session.slots[static_cast<std::size_t>(device)].queue;
        if (!queue.empty() && (oldest == 0 || queue.front().sequence < oldest_sequence)) {
            oldest = device;
            oldest_sequence = queue.front().sequence;
        }
    }
    return oldest;
}

} // namespace quarrow::capture
