#include "bridge/session.hpp"

namespace quarrow::bridge {

void BridgeSession::release_context() noexcept {
    if (context == 0) {
        return;
    }
    // Destroying the context (capture::context_destroy) belongs here, before the handle is forgotten.
    // Nothing in this build creates a context yet, so no handle can reach this point.
    context = 0;
}

} // namespace quarrow::bridge
