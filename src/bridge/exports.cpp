// The four exports. None lets an exception escape: open and close answer Windows error codes, a call
// answers a response text (or null when none can be produced).

#include "bridge/bridge.hpp"
#include "bridge/envelope.hpp"
#include "errors/result.hpp"

#include <rezozaviverAdadARA.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace sdk_code = quarrow::sdk_code;
namespace capture = quarrow::capture;
namespace bridge = quarrow::bridge;

namespace {

// The bridge's mutex for an open or a close, which wait for it; a wait that gives way ends for them.
std::unique_lock<std::mutex> lock_bridge(bridge::Bridge& instance) {
    std::unique_lock lock(instance.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        const capture::GiveWay::Asking asking(instance.give_way);
        lock.lock();
    }
    return lock;
}

} // namespace

extern "C" {

uint32_t node_quarrow_json_open(uint64_t* session_out) {
    if (session_out == nullptr) {
        return sdk_code::invalid_parameter;
    }
    *session_out = 0;
    bridge::Bridge& instance = bridge::the_bridge();
    try {
        const std::unique_lock lock = lock_bridge(instance);
        if (instance.open_session != nullptr) {
            return sdk_code::busy;
        }
        if (instance.next_id == 0) {
            return sdk_code::arithmetic_overflow;
        }
        instance.open_session = std::make_unique<bridge::BridgeSession>();
        instance.current_id = instance.next_id++;
        *session_out = instance.current_id;
        return 0;
    } catch (...) {
        return sdk_code::not_enough_memory;
    }
}

char* node_quarrow_json_call(uint64_t session, const char* request, uint32_t length) {
    bridge::Bridge& instance = bridge::the_bridge();
    try {
        // The common failures are answered without raising: a host may call on a stack of its own. The
        // lock is held for the operation alone, so a response is built without it.
        quarrow::Result<bridge::OperationResult> answer = [&]() -> quarrow::Result<bridge::OperationResult> {
            // Counted before the lock is tried: an ask from here on ends a wait of this call that gives way.
            const std::uint64_t asks_seen = instance.give_way.asks();
            const std::unique_lock lock(instance.mutex, std::try_to_lock);
            if (!lock.owns_lock()) {
                instance.give_way.ask();
                return quarrow::refusal(sdk_code::busy, "Another operation is active");
            }
            if (instance.open_session == nullptr || session != instance.current_id) {
                return quarrow::refusal(sdk_code::invalid_handle, "Closed or stale session");
            }
            instance.open_session->giving_way = {&instance.give_way, asks_seen};
            return bridge::process_request(*instance.open_session, request, length);
        }();
        if (answer.failed()) {
            return bridge::serialize_failure(answer.failure().code, answer.failure().text.c_str());
        }
        return bridge::serialize_success(answer.value());
    } catch (...) {
        return bridge::serialize_current_failure();
    }
}

uint32_t node_quarrow_json_close(uint64_t session) {
    bridge::Bridge& instance = bridge::the_bridge();
    std::unique_lock<std::mutex> lock;
    try {
        lock = lock_bridge(instance);
    } catch (...) {
        return sdk_code::gen_failure;
    }
    if (instance.open_session == nullptr || session != instance.current_id) {
        return sdk_code::invalid_handle;
    }
    // Destroyed with the mutex held, so no call can see the session half gone.
    instance.open_session.reset();
    instance.current_id = 0;
    return 0;
}

void node_quarrow_json_free(char* response) {
    // Responses come from std::malloc (serialize_response, serialize_success).
    std::free(response);
}

} // extern "C"
