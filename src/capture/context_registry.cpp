#include "capture/context_registry.hpp"

#include <new>
#include <utility>

namespace quarrow::capture {

InterceptionContext ContextRegistry::add(const std::shared_ptr<Session>& session) {
    const std::lock_guard lock(mutex_);
    const InterceptionContext handle = next_handle_;
    sessions_.emplace(handle, session);
    // Counted only once the entry is in: a failed insertion consumes no handle.
    ++next_handle_;
    return handle;
}

std::shared_ptr<Session> ContextRegistry::find(InterceptionContext context) {
    const std::lock_guard lock(mutex_);
    const auto entry = sessions_.find(context);
    return entry == sessions_.end() ? nullptr : entry->second;
}

std::shared_ptr<Session> ContextRegistry::take(InterceptionContext context) {
    const std::lock_guard lock(mutex_);
    const auto entry = sessions_.find(context);
    if (entry == sessions_.end()) {
        return nullptr;
    }
    std::shared_ptr<Session> session = std::move(entry->second);
    sessions_.erase(entry);
    return session;
}

ContextRegistry& context_registry() {
    // Never destroyed: the bridge's static teardown reaches it while the library unloads, and a process
    // that exits with a context open leaves that context's session, thread and handles to the system.
    union Immortal {
        ContextRegistry registry;
        Immortal() : registry() {}
        ~Immortal() {}
    };
    static Immortal instance;
    return instance.registry;
}

Result<std::shared_ptr<Session>> find_session(InterceptionContext context) {
    std::shared_ptr<Session> session = context_registry().find(context);
    if (session == nullptr) {
        return windows_failure("Capture is closed", ERROR_INVALID_HANDLE);
    }
    return session;
}

} // namespace quarrow::capture
