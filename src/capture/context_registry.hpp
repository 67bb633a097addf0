#pragma once
// The process's registry of interception contexts: handle -> shared ownership of a Session. Created on
// first use and never destroyed, so that it still serves while the library is being unloaded.

#include "capture/context.hpp"
#include "capture/session.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace quarrow::capture {

class ContextRegistry {
public:
    // Gives the session the next handle (1, 2, 3, ... never reused) and registers it. The caller keeps
    // its own reference until this returns: should the insertion fail, the entry's copy goes under the
    // mutex but the session itself is torn down by the caller, outside it.
    InterceptionContext add(const std::shared_ptr<Session>& session);
    // The registered session, or null.
    std::shared_ptr<Session> find(InterceptionContext context);
    // Unregisters the handle and hands back its session, or null when it was not registered.
    std::shared_ptr<Session> take(InterceptionContext context);

private:
    // Held only around one map operation, never together with a Session lock.
    std::mutex mutex_;
    std::unordered_map<InterceptionContext, std::shared_ptr<Session>> sessions_;
    InterceptionContext next_handle_ = 1;
};

ContextRegistry& context_registry();

// The registered session, or the Windows failure 6 "Capture is closed" for a handle that is not registered.
Result<std::shared_ptr<Session>> find_session(InterceptionContext context);

} // namespace quarrow::capture
