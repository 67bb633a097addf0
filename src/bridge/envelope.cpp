#include "bridge/envelope.hpp"

#include "bridge/dispatch.hpp"
#include "bridge/response_text.hpp"
#include "codec/sdk_error.hpp"

#include <exception>
#include <new>
#include <utility>

namespace quarrow::bridge {
namespace {

nlohmann::json failure_response(std::uint32_t code, const char* message) {
    nlohmann::json response(nlohmann::json::value_t::object);
    response["code"] = code;
    response["message"] = message;
    response["ok"] = false;
    return response;
}

char* serialize_failure(std::uint32_t code, const char* message) {
    return serialize_response(failure_response(code, message));
}

} // namespace

OperationResult process_request(BridgeSession& session, const char* request, std::uint32_t length) {
    if (request == nullptr || length == 0 || length > max_request_length) {
        throw SdkError(sdk_code::invalid_parameter, "Request must be 1 byte..32 MiB");
    }
    // Exceptions on, comments refused; parse() is strict, so nothing but whitespace may follow the value.
    nlohmann::json parsed = nlohmann::json::parse(request, request + length, nullptr, true, false);
    if (!parsed.is_object()) {
        throw SdkError(sdk_code::invalid_parameter, "Request must be an object");
    }
    const std::string operation = parsed.at("operation").get<std::string>();
    if (operation.size() > max_operation_length) {
        throw SdkError(sdk_code::invalid_parameter, "Invalid operation");
    }
    // The request is not needed after this, so the arguments are moved out rather than copied: a copy
    // would recurse as deep as the host nested them.
    nlohmann::json arguments(nlohmann::json::value_t::object);
    if (const auto member = parsed.find("arguments"); member != parsed.end()) {
        arguments = std::move(*member);
    }
    if (!arguments.is_object()) {
        throw SdkError(sdk_code::invalid_parameter, "Arguments must be an object");
    }
    return dispatch_operation(session, operation, arguments);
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
        } catch (const SdkError& failure) {
            return serialize_failure(failure.code(), failure.what());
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
