#pragma once
// Readers that turn a JSON value into an integer field of fixed width. A value must be held as a JSON
// integer (never a floating-point number, even a whole one) and fit the field; otherwise it is refused
// with 87.

#include "errors/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace quarrow::codec {

Result<std::uint16_t> read_wire_u16(const nlohmann::json& value);
Result<std::uint32_t> read_wire_u32(const nlohmann::json& value);
Result<std::int16_t> read_wire_i16(const nlohmann::json& value);
Result<std::int32_t> read_wire_i32(const nlohmann::json& value);

} // namespace quarrow::codec
