#pragma once
// The driver double's state: one machine-wide driver, guarded by one mutex. Internal to the double.

#include "driver_double/recent_log.hpp"
#include "driver_double/scripting.hpp"
#include "platform/checked_mutex.hpp"
#include "platform/handover_mutex.hpp"
#include "platform/owners.hpp"
#include "platform/windows_error.hpp"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace quarrow::driver_double::detail {

template <typename Block> std::vector<std::uint8_t> bytes_of(const Block& block) {
    std::vector<std::uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

template <typename Record> struct Queued {
    std::uint64_t sequence;
    Record record;
};

// A capture context, created on one handle and ended when that handle closes.
struct Context {
    std::uint8_t families = 0;
    HANDLE keyboard_event = nullptr;
    HANDLE mouse_event = nullptr;
    HANDLE revocation_event = nullptr;
    std::deque<Queued<driver::KeyboardInputRecord>> keyboard;
    std::deque<Queued<driver::MouseInputRecord>> mouse;
    std::uint64_t reads_completed = 0;
    std::uint64_t created = 0;
    bool revoked = false;
};

struct HandleState {
    std::unique_ptr<Context> context;
};

struct Step {
    enum class Kind { fail, reply, limit };
    Kind kind = Kind::fail;
    DWORD error = 0;
    std::vector<std::uint8_t> bytes;
    std::optional<DWORD> returned;
    std::uint32_t accepted = 0;
    std::uint32_t status = 0;
    // Requests that pass normally before a `once` step applies.
    unsigned skip = 0;
};

struct Script {
    std::deque<Step> once;
    std::optional<Step> always;
};

struct Reply {
    std::vector<std::uint8_t> bytes;
    std::optional<DWORD> returned;
};

// The driver's lock: it opens no handle of the process while it is contended. The functions below that
// must be called with it held assert so in the debug and sanitizer builds.
#if defined(QUARROW_CHECK_LOCKS)
using DriverLock = owner_recording<handover_mutex>;
#else
using DriverLock = handover_mutex;
#endif

struct Driver {
    Driver(); // the driver of a fresh machine

    DriverLock lock;
    bool installed = true;
    Reply version;
    Reply capabilities;
    std::vector<ListedDevice> devices;
    DWORD refused_layout[3] = {};
    std::map<DWORD, Script> scripts;
    Script open_script;
    std::map<HANDLE, HandleState> handles;
    std::uint64_t next_sequence = 1;
    std::uint64_t next_context = 1;
    std::vector<SystemRecord> system;
    bool recording = true;
    RecentLog<Request> requests;
    RecentLog<OpenRecord> opens;
    RecentLog<CloseRecord> closes;
};

// The process's one driver.
Driver& driver();

// Restores the defaults of a fresh machine; the lock is held by the caller.
void reset_locked(Driver& state);

// The next scripted step of a script, if any; the lock is held by the caller.
std::optional<Step> take_step(Script& script);

// The newest live, unrevoked context that captures the family; the lock is held by the caller.
Context* capturing_context(Driver& state, std::uint8_t family_bit);

// Sends the records still queued in a context to the system, oldest first; the lock is held by the caller.
void release_queued(Driver& state, Context& context);

// Appends to the system log; the lock is held by the caller.
void to_system(Driver& state, const driver::KeyboardInputRecord& record, SystemRecord::Origin origin);
void to_system(Driver& state, const driver::MouseInputRecord& record, SystemRecord::Origin origin);

// Answers one I/O control on a handle of the driver; on failure returns the error. The lock is held.
DWORD answer_io_control(Driver& state, HandleState& handle, DWORD code, const void* in, DWORD in_size,
                        void* out, DWORD out_size, DWORD& returned);

// The device list of the listed devices; the lock is held by the caller.
std::vector<std::uint8_t> device_list_reply_locked(const Driver& state);

} // namespace quarrow::driver_double::detail
