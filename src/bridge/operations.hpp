#pragma once
// The JSON operations as the dispatcher sees them: each group of operations lists its entries, and the
// dispatcher matches a request's operation name against them in its fixed order.

#include <nlohmann/json.hpp>

#include <span>
#include <string_view>

namespace quarrow::bridge {

struct BridgeSession;

// Runs one operation on the calling thread with the bridge mutex held. Returns the result object or
// raises (SdkError, JSON library errors, standard exceptions), which the envelope reports.
using Operation = nlohmann::json (*)(BridgeSession& session, const nlohmann::json& arguments);

struct OperationEntry {
    std::string_view name;
    Operation run;
};

// "check", "check_stroke" and "last_error": no context and no driver needed (operations_check.cpp).
std::span<const OperationEntry> check_operations() noexcept;
// The operations on the session's interception context and the driver (operations_context.cpp).
std::span<const OperationEntry> context_operations() noexcept;
// "wait", "receive" and "send", and for hosts at high rates "receive_all", "send_all" and "exchange"
// (operations_stroke.cpp).
std::span<const OperationEntry> stroke_operations() noexcept;

} // namespace quarrow::bridge
