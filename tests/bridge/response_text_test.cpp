// The response writer against the JSON library's own compact dump: the same bytes for every kind of
// value and every character class, the same refusals of ill-formed UTF-8, and the length limit.

#include "bridge/response_text.hpp"
#include "support/raised_exceptions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using quarrow::bridge::write_response_text;
using quarrow::bridge::write_success_text;

struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

std::string library_dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
}

TEST(ResponseText, WritesWhatTheLibraryDumps) {
    std::string every_control;
    for (int c = 0; c < 0x20; ++c) {
        every_control += static_cast<char>(c);
    }
    const std::vector<json> values = {
        json::object(),
        json::array(),
        json(nullptr),
        json(true),
        json(false),
        json(0),
        json(std::numeric_limits<std::int64_t>::min()),
        json(std::numeric_limits<std::int64_t>::max()),
        json(std::numeric_limits<std::uint64_t>::max()),
        json(-1),
        json(1.5),
        json(-0.0),
        json(1e300),
        json(""),
        json(every_control),
        json("quote \" backslash \\ slash / delete \x7f"),
        json("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 and \xf4\x8f\xbf\xbf"),
        json::parse(R"({"zeta":1,"alpha":{"b":[1,-2,{"c":null}],"a":"x"},"\u00e9":true,"":[]})"),
        json::parse(R"([[],{},[[]],"a",0,-0,18446744073709551615,-9223372036854775808])"),
        json::parse(R"({"code":87,"message":"Unknown wire field: \t\n","ok":false})"),
        json::binary({1, 2, 3}),
    };
    for (const json& value : values) {
        const std::string expected = library_dump(value);
        const Text text(write_response_text(value, no_limit));
        ASSERT_NE(text, nullptr) << expected;
        EXPECT_EQ(std::string(text.get()), expected);
        const Text success(write_success_text(value, no_limit));
        ASSERT_NE(success, nullptr) << expected;
        EXPECT_EQ(std::string(success.get()), library_dump(json{{"ok", true}, {"result", value}}));
    }
}

TEST(ResponseText, RefusesIllFormedUtf8AsTheLibraryDoes) {
    const std::vector<std::string> texts = {
        "\x80",             // stray continuation byte
        "a\xc3",            // sequence cut at the end
        "\xc3(",            // continuation missing
        "\xc0\x80",         // overlong NUL
        "\xc1\xbf",         // overlong
        "\xe0\x80\xaf",     // overlong three-byte form
        "\xed\xa0\x80",     // surrogate
        "\xf0\x8f\xbf\xbf", // overlong four-byte form
        "\xf4\x90\x80\x80", // above U+10FFFF
        "\xf5\x80\x80\x80", // no such lead byte
        "\xff",
        "\xe2\x82", // cut three-byte sequence
    };
    for (const std::string& bad : texts) {
        for (const json& value : {json(bad), json{{"message", bad}}, json{{bad, 1}}, json::array({1, bad})}) {
            {
                // The JSON library refuses by raising.
                const quarrow::test::RaisingOnPurpose on_purpose;
                EXPECT_THROW((void)library_dump(value), json::type_error);
            }
            EXPECT_EQ(Text(write_response_text(value, no_limit)), nullptr);
            EXPECT_EQ(Text(write_success_text(value, no_limit)), nullptr);
        }
    }
}

TEST(ResponseText, TextsLongerThanTheLimitAreRefused) {
    const json value = {{"text", std::string(20, 'x')}}; // {"text":"xxxxxxxxxxxxxxxxxxxx"}: 31 bytes
    const std::size_t length = library_dump(value).size();
    ASSERT_EQ(length, 31u);
    const Text at_limit(write_response_text(value, length));
    ASSERT_NE(at_limit, nullptr);
    EXPECT_EQ(std::string(at_limit.get()), library_dump(value));
    EXPECT_EQ(Text(write_response_text(value, length - 1)), nullptr);
    // The success wrapper counts towards the limit.
    const std::size_t wrapped = length + std::string(R"({"ok":true,"result":})").size();
    EXPECT_NE(Text(write_success_text(value, wrapped)), nullptr);
    EXPECT_EQ(Text(write_success_text(value, wrapped - 1)), nullptr);
}

} // namespace
