// "foreground_window": the window in front, as the rules' conditions see it, read now on the caller's
// thread, and what the capture thread last read of it for the rules in effect.

#include "bridge/bridge_session.hpp"
#include "bridge/operations.hpp"
#include "capture/context.hpp"
#include "capture/foreground.hpp"

namespace quarrow::bridge::operations {

using json = nlohmann::json;

Answer foreground_window(BridgeSession& session, const json&) {
    json result = capture::foreground_to_json(capture::read_foreground());
    // Only an existing context is asked: the operation creates none.
    result["rules"] =
        session.context != 0 ? capture::context_rules_foreground(session.context) : json(nullptr);
    return result;
}

} // namespace quarrow::bridge::operations
