#include "bridge/arguments.hpp"

#include "capture/device_numbers.hpp"
#include "codec/sdk_error.hpp"

namespace quarrow::bridge {

std::uint32_t read_bounded_integer(const nlohmann::json& arguments, const char* key, std::uint32_t fallback,
                                   std::uint32_t max) {
    if (!arguments.is_object()) {
        return fallback;
    }
    const auto member = arguments.find(key);
    if (member == arguments.end()) {
        return fallback;
    }
    std::uint64_t value = 0;
    if (member->is_number_unsigned()) {
        value = *member->get_ptr<const nlohmann::json::number_unsigned_t*>();
    } else if (member->is_number_integer() &&
               *member->get_ptr<const nlohmann::json::number_integer_t*>() >= 0) {
        value = static_cast<std::uint64_t>(*member->get_ptr<const nlohmann::json::number_integer_t*>());
    } else {
        throw SdkError(sdk_code::invalid_parameter, "Expected nonnegative integer");
    }
    if (value > max) {
        throw SdkError(sdk_code::invalid_parameter, "Integer out of range");
    }
    return static_cast<std::uint32_t>(value);
}

std::int32_t read_device(const nlohmann::json& arguments) {
    if (!arguments.is_object() || !arguments.contains("device")) {
        throw SdkError(sdk_code::invalid_parameter, "Device is required");
    }
    const auto device =
        static_cast<std::int32_t>(read_bounded_integer(arguments, "device", 0, capture::last_mouse_device));
    if (capture::is_invalid_device(device) != 0) {
        throw SdkError(sdk_code::invalid_parameter, "Invalid interception device");
    }
    return device;
}

void require_argument(bool condition, const char* message) {
    if (!condition) {
        throw SdkError(sdk_code::invalid_parameter, message);
    }
}

} // namespace quarrow::bridge
