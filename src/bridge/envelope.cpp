#include "bridge/envelope.hpp"

#include "bridge/arguments.hpp"
#include "bridge/dispatch.hpp"
#include "bridge/response_text.hpp"
#include "codec/json_parse.hpp"
#include "codec/nul_refusal.hpp"
#include "codec/valid_utf8.hpp"
#include "errors/result.hpp"

#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

namespace quarrow::bridge {
namespace {

nlohmann::json failure_response(std::uint32_t code, const char* message) {
    nlohmann::json response(nlohmann::json::value_t::object);
    response["code"] = code;
    response["message"] = codec::valid_utf8(message);
    response["ok"] = false;
    return response;
}

} // namespace

char* serialize_failure(std::uint32_t code, const char* message) noexcept {
    try {
        return serialize_response(failure_response(code, message));
    } catch (...) {
        return nullptr;
    }
}

Result<OperationResult> process_request(BridgeSession& session, const char* request, std::uint32_t length) {
    if (request == nullptr || length == 0 || length > max_request_length) {
        return invalid_parameter("Request must be 1 byte..32 MiB");
    }
    Result<codec::ParsedJson> text = codec::parse_json(request, length);
    if (text.failed()) {
        return std::move(text.failure());
    }
    const nlohmann::json& parsed = text.value().root();
    if (std::string refusal = codec::nul_refusal(request, length); !refusal.empty()) {
        return invalid_parameter(std::move(refusal));
    }
    if (!parsed.is_object()) {
        return invalid_parameter("Request must be an object");
    }
    Result<std::string> operation = read_string_member(parsed, "operation");
    if (operation.failed()) {
        return std::move(operation.failure());
    }
    if (operation.value().size() > max_operation_length) {
        return invalid_parameter("Invalid operation");
    }
    // The arguments stay in the parsed request, which goes without allocating and without recursing
    // however the host nested them: neither a copy nor a value of their own.
    static const nlohmann::json no_arguments(nlohmann::json::value_t::object);
    const auto member = parsed.find("arguments");
    const nlohmann::json& arguments = member != parsed.end() ? *member : no_arguments;
    if (!arguments.is_object()) {
        return invalid_parameter("Arguments must be an object");
    }
    return dispatch_operation(session, operation.value(), arguments);
}

char* serialize_response(const nlohmann::json& response) noexcept {
    try {
        return write_response_text(response, max_response_length);
    } catch (...) {
        return nullptr;
    }
}

char* serialize_success(const OperationResult& result) noexcept {
    try {
        if (result.written) {
            return write_success_with_text(result.text, max_response_length);
        }
        return write_success_text(result.value, max_response_length);
    } catch (...) {
        return nullptr;
    }
}

char* serialize_current_failure() noexcept {
    try {
        try {
            throw;
        } catch (const nlohmann::json::exception& failure) {
            return serialize_failure(sdk_code::invalid_parameter, failure.what());
        } catch (const std::bad_alloc&) {
            return serialize_failure(sdk_code::not_enough_memory, "Out of memory");
        } catch (const std::exception& failure) {
            return serialize_failure(sdk_code::gen_failure, failure.what());
        } catch (...) {
            return serialize_failure(sdk_code::gen_failure, "Native operation failed");
        }
    } catch (...) {
        // Building the failure response itself failed (memory exhausted).
        return nullptr;
    }
}

} // namespace quarrow::bridge
