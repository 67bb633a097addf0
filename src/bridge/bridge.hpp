#pragma once
// The process's one Bridge: the session slot and the id scheme that the exports share.

#include "bridge/bridge_session.hpp"
#include "capture/give_way.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

namespace quarrow::bridge {

struct Bridge {
    // Guards the fields below and the whole processing of one request. Not recursive: an export that
    // finds it held either waits (open, close) or refuses at once (call).
    std::mutex mutex;
    // Null exactly when current_id is 0.
    std::unique_ptr<BridgeSession> open_session;
    std::uint64_t current_id = 0;
    // Handed out by the next successful open: 1, 2, 3, ...; 0 once every id has been used.
    std::uint64_t next_id = 1;
    // Asked by every export that finds the mutex held: a call refused with 170, an open or a close that
    // waits. A "wait" or "exchange" with "give_way" ends at the first ask after its call took the mutex.
    capture::GiveWay give_way;

    Bridge() = default;
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;
    // Unload: destroys an open session without taking the mutex, then the mutex goes. Its context is
    // released in the way that unloading allows.
    ~Bridge() {
        if (open_session != nullptr) {
            open_session->release_context_at_unload();
        }
        open_session.reset();
    }
};

// The static Bridge, alive from library load to unload.
Bridge& the_bridge() noexcept;

} // namespace quarrow::bridge
