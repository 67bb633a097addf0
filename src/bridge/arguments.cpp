#include "bridge/arguments.hpp"

#include "capture/device_numbers.hpp"

#include <string>

namespace quarrow::bridge {

Result<std::uint32_t> read_bounded_integer(const nlohmann::json& arguments, const char* key,
                                           Fallback fallback, std::uint32_t max) {
    if (!arguments.is_object()) {
        return fallback.value;
    }
    const auto member = arguments.find(key);
    if (member == arguments.end()) {
        return fallback.value;
    }
    std::uint64_t value = 0;
    if (member->is_number_unsigned()) {
        value = *member->get_ptr<const nlohmann::json::number_unsigned_t*>();
    } else if (member->is_number_integer() &&
               *member->get_ptr<const nlohmann::json::number_integer_t*>() >= 0) {
        value = static_cast<std::uint64_t>(*member->get_ptr<const nlohmann::json::number_integer_t*>());
    } else {
        return invalid_parameter("Expected nonnegative integer");
    }
    if (value > max) {
        return invalid_parameter("Integer out of range");
    }
    return static_cast<std::uint32_t>(value);
}

Result<bool> read_flag(const nlohmann::json& arguments, const char* key) {
    if (!arguments.is_object()) {
        return false;
    }
    const auto member = arguments.find(key);
    if (member == arguments.end()) {
        return false;
    }
    if (!member->is_boolean()) {
        return invalid_parameter("Expected true or false");
    }
    return *member->get_ptr<const nlohmann::json::boolean_t*>();
}

Result<std::int32_t> read_device(const nlohmann::json& arguments) {
    if (!arguments.is_object() || !arguments.contains("device")) {
        return invalid_parameter("Device is required");
    }
    Result<std::uint32_t> device =
        read_bounded_integer(arguments, "device", Fallback{0}, capture::last_mouse_device);
    if (device.failed()) {
        return std::move(device.failure());
    }
    if (capture::is_invalid_device(static_cast<std::int32_t>(device.value()))) {
        return invalid_parameter("Invalid interception device");
    }
    return static_cast<std::int32_t>(device.value());
}

Result<const nlohmann::json*> read_member(const nlohmann::json& arguments, const char* key) {
    const auto member = arguments.find(key);
    if (member == arguments.end()) {
        // The exception object only words the message; it is never raised.
        return invalid_parameter(
            nlohmann::json::out_of_range::create(403, std::string("key '") + key + "' not found", &arguments)
                .what());
    }
    return &*member;
}

Result<std::string> read_string_member(const nlohmann::json& arguments, const char* key) {
    Result<const nlohmann::json*> member = read_member(arguments, key);
    if (member.failed()) {
        return std::move(member.failure());
    }
    const nlohmann::json& value = *member.value();
    if (!value.is_string()) {
        return invalid_parameter(
            nlohmann::json::type_error::create(
                302, std::string("type must be string, but is ") + value.type_name(), &value)
                .what());
    }
    return *value.get_ptr<const std::string*>();
}

} // namespace quarrow::bridge
