#pragma once
// Everything that stands behind one interception context: the machine-wide ownership marker, the events
// and locks of capture, the driver capture context, the device slots with their input queues and
// filters, the rules that the capture thread applies, the capture thread and the stop state. How capture
// stops, and in which order of locks and signals, is stop.hpp's.

#include "capture/device_numbers.hpp"
#include "codec/strokes.hpp"
#include "driver/driver_context.hpp"
#include "errors/result.hpp"
#include "platform/checked_mutex.hpp"
#include "platform/owners.hpp"
#include "platform/thread_exit.hpp"
#include "rules/engine.hpp"
#include "rules/held_input.hpp"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarrow::capture {

// One stroke waiting in a device's input queue.
struct QueuedStroke {
    std::int32_t device = 0;
    // Arrival number, unique within the session; 1 for the first queued stroke.
    std::uint64_t sequence = 0;
    codec::KeyboardStroke keyboard{}; // all zero for a mouse device
    codec::MouseStroke mouse{};       // all zero for a keyboard device
};

// One device number. A slot is free while record.source_id is 0; once given to a device it stays that
// device's slot, connected or not, until the session ends. `record` and `connected` change only with both
// io_lock and state_lock held (refresh_identities), so either lock is enough to read them.
struct DeviceSlot {
    driver::DeviceRecord record{};
    // Present in the latest device snapshot.
    bool connected = false;
    std::deque<QueuedStroke> queue;
};

// The queues together never hold more strokes than this.
inline constexpr std::uint64_t max_queued_strokes = 8192;

inline constexpr std::int64_t no_rules_deadline = INT64_MAX;

// The rules of the session and what carrying out their output needs. All of it is guarded by io_lock:
// the engine's output goes to the driver, so whoever feeds the engine holds the driver already, and a
// replacement on a host's thread falls between two records of the capture thread.
struct SessionRules {
    // Empty while no rules are set.
    std::optional<rules::Engine> engine;
    // What the engine was last told of each device: present (attached, not since released) and its
    // hardware ID as UTF-8.
    std::array<bool, device_slot_count> present{};
    std::array<std::string, device_slot_count> hardware_ids;
    // The driver records of one output's run of injected strokes; kept, so that steady use allocates
    // nothing.
    std::vector<driver::KeyboardInputRecord> keyboard_run;
    std::vector<driver::MouseInputRecord> mouse_run;
};

struct Session {
    // Named mutex "Global\Brenholt.QuarrowKeyboardMouse.RurarozuRavire": its existence tells every
    // process on the machine that a capture owner exists. A close that fails is tried once more, so that
    // the process is not locked out of capture for good.
    unique_named_handle ownership_marker;
    // Manual-reset; signaled when capture is to end.
    unique_handle cancel_event;
    // Manual-reset; signaled when a stroke is queued and when capture stops, reset by a receive that
    // leaves every queue empty.
    unique_handle ready_event;
    // Guarded by io_lock; empty once released.
    driver::DriverContextResult driver;
    // Guards slots, filters, stopped, stop_code, signal_failure, close_failure, queued_total and
    // last_sequence. The functions that must be called with it (or with io_lock) held assert so in the
    // debug and sanitizer builds (platform/checked_mutex.hpp).
    checked_mutex state_lock;
    // Serialises every use of `driver` and of `rules`. Taken before state_lock when both are needed,
    // never after.
    checked_mutex io_lock;
    // Notified, after state_lock has been released, when a stroke is queued and when capture stops.
    checked_condition_variable input_ready;
    // Indexed by device number; slot 0 is never used.
    std::array<DeviceSlot, device_slot_count> slots{};
    // Filter of each device; all 0 at creation, which captures nothing.
    std::array<std::uint16_t, device_slot_count> filters{};
    // What each device holds down, as the records the capture thread looks at show, with rules or
    // without; cleared when the device goes. Guarded by state_lock. Rules that start to apply to a device
    // learn from it which of its keys are already down.
    std::array<rules::HeldInput, device_slot_count> held{};
    // Guarded by io_lock.
    SessionRules rules;
    // Bit n is set while device n has rules. Written under io_lock whenever the engine changes; the
    // capture thread reads it without a lock for every record, so a device without rules costs one load.
    // A record that meets a stale bit is looked at again under io_lock.
    std::atomic<std::uint32_t> ruled_devices{0};
    // The engine's next deadline (rules clock, microseconds), no_rules_deadline while it has none. Written
    // under io_lock after every call of the engine, read by the capture thread before each wait without
    // a lock, so that a round with no timer running takes no lock for the rules.
    std::atomic<std::int64_t> rules_deadline{no_rules_deadline};
    // Set, without a lock, as soon as capture is to end. The capture thread looks at it every round and
    // its waits for input are bounded, so it ends even when cancel_event cannot be set.
    std::atomic<bool> stop_requested{false};
    std::thread capture_thread;
    // How the capture thread ends when the library is unloaded and cannot join it.
    ThreadExit thread_exit;
    bool stopped = false;
    // Code of the failure that ended capture; 0 when it ended without one.
    std::uint32_t stop_code = 0;
    // The first failure to set an event while stopping (0: none); reported by the destroying operation.
    std::uint32_t signal_failure = 0;
    // The first handle that the capture thread failed to close as it released the driver (0: none);
    // reported by the destroying operation.
    std::uint32_t close_failure = 0;
    std::uint64_t queued_total = 0;
    std::uint64_t last_sequence = 0;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Stops capture first (stop.hpp); the members then go in reverse order, the marker last.
    ~Session();
};

// Called with state_lock held: appends the stroke to its device's queue with the next sequence number and
// signals ready_event. The caller notifies input_ready once state_lock is released, and has checked the
// bound of max_queued_strokes. Raises only std::bad_alloc.
void queue_stroke_locked(Session& session, QueuedStroke entry);

// When capture has stopped, records the failure ("Capture stopped; ..." with the stop code, or 995 after a
// cancel) as the thread's last error and answers true. Never raises: the operations that a host loop
// calls over and over meet it often. Call it with `state_lock` held.
[[nodiscard]] bool record_if_stopped(const Session& session) noexcept;

// Called with io_lock held: the session's driver context, or the argument failure "Capture context is
// closed" once the driver has been released.
Result<driver::DriverContext*> held_driver(Session& session);

// io_lock held for requests to the session's driver context.
class DriverInUse {
public:
    explicit DriverInUse(Session& session) : lock_(session.io_lock), session_(session) {}
    DriverInUse(const DriverInUse&) = delete;
    DriverInUse& operator=(const DriverInUse&) = delete;

    // The driver context (valid while this lives), or "Capture context is closed" as held_driver answers.
    Result<driver::DriverContext*> context() const { return held_driver(session_); }

private:
    std::lock_guard<checked_mutex> lock_;
    Session& session_;
};

} // namespace quarrow::capture
