#include "bridge/bridge_session.hpp"

#include "capture/unload.hpp"

namespace quarrow::bridge {

void BridgeSession::release_context() noexcept {
    if (context == 0) {
        return;
    }
    // The report outlives the context: releases that fail as it goes are part of it.
    capture::context_destroy_reporting(context, closed_delivery);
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
