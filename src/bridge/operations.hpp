#pragma once
// The JSON operations. Each is a function named like its operation; the dispatcher's table
// (dispatch.cpp) maps a request's operation name to it.

#include "errors/result.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace quarrow::bridge {

struct BridgeSession;

// The result object of an operation, or its refusal.
using Answer = Result<nlohmann::json>;
// The result's JSON text, or the refusal.
using WrittenAnswer = Result<std::string>;

// Runs one operation on the calling thread with the bridge mutex held. Returns the result object, or
// the refusal that stands in its place (a bad argument, an interception context that cannot be
// created), without raising, for hosts that call on a stack of their own. A failure inside a context
// operation is no refusal: it becomes the thread's last error and a neutral result. Only a lack of
// memory raises (std::bad_alloc), and the export answers it as 8 "Out of memory".
using Operation = Answer (*)(BridgeSession& session, const nlohmann::json& arguments);
// The same for an operation that writes its result's JSON text itself, byte for byte the compact dump of
// the object it would build: results made of numbers and strokes, which are cheaper to write than to
// build.
using WritingOperation = WrittenAnswer (*)(BridgeSession& session, const nlohmann::json& arguments);

// What an operation answered: its result object, or the result's text when the operation wrote it.
struct OperationResult {
    nlohmann::json value;
    std::string text;
    bool written = false;
};

namespace operations {

// The version of the JSON interface that "version" answers: raised when an operation changes or goes
// away, not when one is added.
inline constexpr int json_interface_version = 1;

// No context and no driver needed (operations_check.cpp).
Answer check(BridgeSession& session, const nlohmann::json& arguments);
WrittenAnswer check_stroke(BridgeSession& session, const nlohmann::json& arguments);
Answer last_error(BridgeSession& session, const nlohmann::json& arguments);
Answer version(BridgeSession& session, const nlohmann::json& arguments);

// The session's interception context and the driver (operations_context.cpp).
Answer initialize(BridgeSession& session, const nlohmann::json& arguments);
Answer close(BridgeSession& session, const nlohmann::json& arguments);
Answer get_precedence(BridgeSession& session, const nlohmann::json& arguments);
Answer set_precedence(BridgeSession& session, const nlohmann::json& arguments);
Answer get_filter(BridgeSession& session, const nlohmann::json& arguments);
Answer set_filter(BridgeSession& session, const nlohmann::json& arguments);
Answer hardware_id(BridgeSession& session, const nlohmann::json& arguments);
Answer cancel(BridgeSession& session, const nlohmann::json& arguments);
Answer delivery(BridgeSession& session, const nlohmann::json& arguments);
Answer installed(BridgeSession& session, const nlohmann::json& arguments);

// Input (operations_stroke.cpp); the last three serve hosts at high rates.
WrittenAnswer wait(BridgeSession& session, const nlohmann::json& arguments);
WrittenAnswer receive(BridgeSession& session, const nlohmann::json& arguments);
WrittenAnswer send(BridgeSession& session, const nlohmann::json& arguments);
WrittenAnswer receive_all(BridgeSession& session, const nlohmann::json& arguments);
WrittenAnswer send_all(BridgeSession& session, const nlohmann::json& arguments);
WrittenAnswer exchange(BridgeSession& session, const nlohmann::json& arguments);

// Rules run against a timeline, with no context and no driver (operations_simulate.cpp).
Answer simulate_rules(BridgeSession& session, const nlohmann::json& arguments);

// The rules that the capture thread applies (operations_rules.cpp).
Answer set_rules(BridgeSession& session, const nlohmann::json& arguments);
WrittenAnswer get_rules(BridgeSession& session, const nlohmann::json& arguments);
Answer clear_rules(BridgeSession& session, const nlohmann::json& arguments);
Answer confirm_rules(BridgeSession& session, const nlohmann::json& arguments);
Answer rules_state(BridgeSession& session, const nlohmann::json& arguments);

// operations_foreground.cpp
Answer foreground_window(BridgeSession& session, const nlohmann::json& arguments);

} // namespace operations
} // namespace quarrow::bridge
