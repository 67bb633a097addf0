#pragma once
// The JSON operations as the dispatcher sees them: each group of operations lists its entries, and the
// dispatcher matches a request's operation name against them in its fixed order.

#include "codec/sdk_error.hpp"

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <string_view>

namespace quarrow::bridge {

struct BridgeSession;

// The result object of an operation, or its refusal.
using Answer = Checked<nlohmann::json>;
// The result's JSON text, or the refusal.
using WrittenAnswer = Checked<std::string>;

// Runs one operation on the calling thread with the bridge mutex held. Returns the result object, or
// the refusal of a bad argument (answered without raising, for hosts that call on a stack of their
// own); other failures raise (SdkError, JSON library errors, standard exceptions), and the envelope
// reports both alike.
using Operation = Answer (*)(BridgeSession& session, const nlohmann::json& arguments);
// The same for an operation that writes its result's JSON text itself, byte for byte the compact dump of
// the object it would build: results made of numbers and strokes, which are cheaper to write than to
// build.
using WritingOperation = WrittenAnswer (*)(BridgeSession& session, const nlohmann::json& arguments);

// One of `run` and `write` is set.
struct OperationEntry {
    std::string_view name;
    Operation run = nullptr;
    WritingOperation write = nullptr;
};

// What an operation answered: its result object, or the result's text when the operation wrote it.
struct OperationResult {
    nlohmann::json value;
    std::string text;
    bool written = false;
};

// "check", "check_stroke" and "last_error": no context and no driver needed (operations_check.cpp).
std::span<const OperationEntry> check_operations() noexcept;
// The operations on the session's interception context and the driver (operations_context.cpp).
std::span<const OperationEntry> context_operations() noexcept;
// "wait", "receive" and "send", and for hosts at high rates "receive_all", "send_all" and "exchange"
// (operations_stroke.cpp).
std::span<const OperationEntry> stroke_operations() noexcept;

} // namespace quarrow::bridge
