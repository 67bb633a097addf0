#include "codec/wire_integers.hpp"

#include <limits>

namespace quarrow::codec {
namespace {

template <typename Field> Result<Field> checked_unsigned(const nlohmann::json& value) {
    if (!value.is_number_integer()) {
        return invalid_parameter("Wire field must be integer");
    }
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = *value.get_ptr<const nlohmann::json::number_unsigned_t*>();
    } else {
        const std::int64_t signed_number = *value.get_ptr<const nlohmann::json::number_integer_t*>();
        if (signed_number < 0) {
            return invalid_parameter("Negative unsigned wire field");
        }
        number = static_cast<std::uint64_t>(signed_number);
    }
    if (number > std::numeric_limits<Field>::max()) {
        return invalid_parameter("Unsigned wire field out of range");
    }
    return static_cast<Field>(number);
}

template <typename Field> Result<Field> checked_signed(const nlohmann::json& value) {
    if (!value.is_number_integer()) {
        return invalid_parameter("Wire field must be integer");
    }
    if (value.is_number_unsigned()) {
        const std::uint64_t number = *value.get_ptr<const nlohmann::json::number_unsigned_t*>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Field>::max())) {
            return invalid_parameter("Unsigned input exceeds signed wire field range");
        }
        return static_cast<Field>(number);
    }
    const std::int64_t number = *value.get_ptr<const nlohmann::json::number_integer_t*>();
    if (number < std::numeric_limits<Field>::min() || number > std::numeric_limits<Field>::max()) {
        return invalid_parameter("Signed wire field out of range");
    }
    return static_cast<Field>(number);
}

} // namespace

Result<std::uint16_t> read_wire_u16(const nlohmann::json& value) {
    return checked_unsigned<std::uint16_t>(value);
}

Result<std::uint32_t> read_wire_u32(const nlohmann::json& value) {
    return checked_unsigned<std::uint32_t>(value);
}

Result<std::int16_t> read_wire_i16(const nlohmann::json& value) {
    return checked_signed<std::int16_t>(value);
}

Result<std::int32_t> read_wire_i32(const nlohmann::json& value) {
    return checked_signed<std::int32_t>(value);
}

} // namespace quarrow::codec
