#pragma once
// Readers that turn a JSON value into an integer field of fixed width. A value must be held as a JSON
// integer (never a floating-point number, even a whole one) and fit the field; otherwise SdkError 87,
// or the same refusal as a value from the checked forms.

#include "errors/sdk_error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace quarrow::codec {

std::uint16_t read_wire_u16(const nlohmann::json& value);
std::uint32_t read_wire_u32(const nlohmann::json& value);
std::int16_t read_wire_i16(const nlohmann::json& value);
std::int32_t read_wire_i32(const nlohmann::json& value);

Checked<std::uint16_t> checked_wire_u16(const nlohmann::json& value);
Checked<std::uint32_t> checked_wire_u32(const nlohmann::json& value);
Checked<std::int16_t> checked_wire_i16(const nlohmann::json& value);
Checked<std::int32_t> checked_wire_i32(const nlohmann::json& value);

} // namespace quarrow::codec
