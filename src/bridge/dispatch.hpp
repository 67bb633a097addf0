#pragma once
// Hands a request to its operation.

#include "bridge/bridge_session.hpp"
#include "bridge/operations.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace quarrow::bridge {

// Runs the operation whose name equals `operation` byte for byte and returns its result object (or its
// text), or its refusal. Any other name, the empty one included, is refused with 50 "Unknown operation".
Result<OperationResult> dispatch_operation(BridgeSession& session, const std::string& operation,
                                           const nlohmann::json& arguments);

} // namespace quarrow::bridge
