#pragma once
// The request and response envelope. A request is {"operation": NAME, "arguments": {...}}; a response is
// {"ok":true,"result":{...}} or {"code":N,"message":"...","ok":false}, written compactly with keys in
// ascending order and non-ASCII text as UTF-8, in a NUL-terminated buffer from std::malloc.

#include "bridge/bridge_session.hpp"
#include "bridge/operations.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>

namespace quarrow::bridge {

inline constexpr std::uint32_t max_request_length = 33'554'432; // 32 MiB
inline constexpr std::size_t max_response_length = 16'777'216;  // bytes before the NUL
inline constexpr std::size_t max_operation_length = 80;         // bytes

// Reads the `length` bytes at `request` as one request and runs its operation; returns the result, or
// the refusal of a malformed request, an unknown operation or a bad argument, or the failure that the
// operation answered, all without raising. Only a lack of memory raises (std::bad_alloc).
Result<OperationResult> process_request(BridgeSession& session, const char* request, std::uint32_t length);

// The response text in a buffer for the host, or null when it cannot be produced: longer than
// max_response_length, a string that is not well-formed UTF-8, or memory exhausted. Never raises.
char* serialize_response(const nlohmann::json& response) noexcept;

// The same for the success response {"ok":true,"result":RESULT}.
char* serialize_success(const OperationResult& result) noexcept;

// The failure response {"code":CODE,"message":MESSAGE,"ok":false}, serialized; null when it cannot be
// produced. Never raises.
char* serialize_failure(std::uint32_t code, const char* message) noexcept;

// Inside a catch-all handler: the failure response for the exception in hand, serialized; null when
// even that cannot be produced. Never raises.
char* serialize_current_failure() noexcept;

} // namespace quarrow::bridge
