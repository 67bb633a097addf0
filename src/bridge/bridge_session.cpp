#include "bridge/bridge_session.hpp"

#include "capture/unload.hpp"

namespace quarrow::bridge {

void BridgeSession::release_context() noexcept {
    if (context == 0) {
        return;
    }
    capture::context_destroy(context);
    context = 0;
}

void BridgeSession::release_context_at_unload() noexcept {
    if (context == 0) {
        return;
    }
    capture::context_release_at_unload(context);
    context = 0;
}

} // namespace quarrow::bridge
