#include "codec/wire_integers.hpp"
#include "errors/result.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

// What a reader makes of a value: the number it returns, or the message it fails with.
struct Outcome {
    std::optional<std::int64_t> value;
    std::string message;
};

template <typename Reader> Outcome read_with(Reader reader, const json& value) {
    const auto read = reader(value);
    if (read.failed()) {
        EXPECT_EQ(read.failure().code, 87U);
        return {std::nullopt, read.failure().text};
    }
    return {static_cast<std::int64_t>(read.value()), ""};
}

struct Case {
    const char* reader;
    json value;
    std::optional<std::int64_t> expected;
    const char* message;
};

Outcome run(const Case& c) {
    const std::string reader = c.reader;
    if (reader == "u16") {
        return read_with(quarrow::codec::read_wire_u16, c.value);
    }
    if (reader == "u32") {
        return read_with(quarrow::codec::read_wire_u32, c.value);
    }
    if (reader == "i16") {
        return read_with(quarrow::codec::read_wire_i16, c.value);
    }
    return read_with(quarrow::codec::read_wire_i32, c.value);
}

constexpr const char* not_integer = "Wire field must be integer";
constexpr const char* negative = "Negative unsigned wire field";
constexpr const char* too_big = "Unsigned wire field out of range";
constexpr const char* exceeds_signed = "Unsigned input exceeds signed wire field range";
constexpr const char* signed_range = "Signed wire field out of range";

TEST(WireIntegers, AcceptBoundsAndRefuseEverythingElse) {
    // Values parsed from text keep the kind the parser gives them (non-negative: unsigned, negative:
    // signed), and some are built with the other kind to reach both branches of every reader.
    const std::vector<Case> cases = {
        {"u16", json::parse("0"), 0, nullptr},
        {"u16", json::parse("65535"), 65535, nullptr},
        {"u16", json::parse("65536"), std::nullopt, too_big},
        {"u16", json::parse("-1"), std::nullopt, negative},
        {"u16", json(std::int64_t{65535}), 65535, nullptr},
        {"u16", json(std::int64_t{65536}), std::nullopt, too_big},
        {"u16", json::parse("1.0"), std::nullopt, not_integer},
        {"u16", json::parse("1e3"), std::nullopt, not_integer},
        {"u16", json::parse("\"1\""), std::nullopt, not_integer},
        {"u16", json::parse("true"), std::nullopt, not_integer},
        {"u16", json::parse("null"), std::nullopt, not_integer},
        {"u16", json::parse("[1]"), std::nullopt, not_integer},
        {"u16", json::parse("{}"), std::nullopt, not_integer},
        {"u32", json::parse("4294967295"), 4294967295, nullptr},
        {"u32", json::parse("4294967296"), std::nullopt, too_big},
        {"u32", json::parse("18446744073709551615"), std::nullopt, too_big},
        // Beyond 64 bits the parser holds a floating-point number.
        {"u32", json::parse("18446744073709551616"), std::nullopt, not_integer},
        {"u32", json::parse("-9223372036854775808"), std::nullopt, negative},
        {"i16", json::parse("32767"), 32767, nullptr},
        {"i16", json::parse("-32768"), -32768, nullptr},
        {"i16", json::parse("32768"), std::nullopt, exceeds_signed},
        {"i16", json::parse("-32769"), std::nullopt, signed_range},
        {"i16", json(std::int64_t{32768}), std::nullopt, signed_range},
        {"i16", json(std::int64_t{5}), 5, nullptr},
        {"i16", json::parse("-0.0"), std::nullopt, not_integer},
        {"i32", json::parse("2147483647"), 2147483647, nullptr},
        {"i32", json::parse("-2147483648"), -2147483648LL, nullptr},
        {"i32", json::parse("2147483648"), std::nullopt, exceeds_signed},
        {"i32", json::parse("-2147483649"), std::nullopt, signed_range},
        {"i32", json(std::int64_t{2147483648LL}), std::nullopt, signed_range},
        {"i32", json::parse("18446744073709551615"), std::nullopt, exceeds_signed},
        {"i32", json::parse("\"-1\""), std::nullopt, not_integer},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c);
        EXPECT_EQ(outcome.value, c.expected) << c.reader << " " << c.value.dump();
        EXPECT_EQ(outcome.message, c.message == nullptr ? "" : c.message)
            << c.reader << " " << c.value.dump();
    }
}

} // namespace
