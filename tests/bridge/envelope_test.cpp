#include "support/json_call.hpp"

#include <rezozaviverAdadARA.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quarrow::test::OpenSession;

std::string failure(unsigned code, const std::string& message) {
    return R"({"code":)" + std::to_string(code) + R"(,"message":")" + message + R"(","ok":false})";
}

struct Case {
    const char* name;
    std::string request;
    std::string response;
};

const std::string check_answer = R"({"ok":true,"result":{"keyboard":true,"mouse":false,"valid":true}})";
const std::string range_failure = failure(87, "Request must be 1 byte..32 MiB");
const std::string unknown_operation = failure(50, "Unknown operation");

TEST(Envelope, RequestsAndTheirExactResponses) {
    const std::vector<Case> cases = {
        {"array", "[]", failure(87, "Request must be an object")},
        {"string", R"("check")", failure(87, "Request must be an object")},
        {"number", "5", failure(87, "Request must be an object")},
        {"null", "null", failure(87, "Request must be an object")},
        {"truncated object", R"({"operation":"check")",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 21: syntax error while "
                     "parsing object - unexpected end of input; expected '}'")},
        {"missing operation", "{}",
         failure(87, "[json.exception.out_of_range.403] key 'operation' not found")},
        {"operation not a string", R"({"operation":5})",
         failure(87, "[json.exception.type_error.302] type must be string, but is number")},
        {"operation null", R"({"operation":null})",
         failure(87, "[json.exception.type_error.302] type must be string, but is null")},
        {"operation of 81 bytes", R"({"operation":")" + std::string(81, 'c') + R"("})",
         failure(87, "Invalid operation")},
        {"81 bytes beat bad arguments", R"({"operation":")" + std::string(81, 'c') + R"(","arguments":1})",
         failure(87, "Invalid operation")},
        {"unknown operation of 80 bytes", R"({"operation":")" + std::string(80, 'c') + R"("})",
         unknown_operation},
        {"empty operation", R"({"operation":""})", unknown_operation},
        {"case differs", R"({"operation":"CHECK","arguments":{"device":3}})", unknown_operation},
        {"trailing blank", R"({"operation":"check ","arguments":{"device":3}})", unknown_operation},
        {"embedded NUL", R"({"operation":"check\u0000","arguments":{"device":3}})", unknown_operation},
        {"escaped name", R"({"operation":"\u0063heck","arguments":{"device":3}})", check_answer},
        {"arguments null", R"({"operation":"check","arguments":null})",
         failure(87, "Arguments must be an object")},
        {"arguments array", R"({"operation":"check","arguments":[]})",
         failure(87, "Arguments must be an object")},
        {"arguments string", R"({"operation":"nothing","arguments":"x"})",
         failure(87, "Arguments must be an object")},
        {"arguments absent", R"({"operation":"check"})", failure(87, "Device is required")},
        {"extra keys ignored",
         R"({"zzz":[1,{"a":2}],"operation":"check","arguments":{"device":3},"aaa":null})", check_answer},
        {"whitespace around", " \t\r\n{\"operation\":\"check\",\"arguments\":{\"device\":3}}\n\t ",
         check_answer},
        {"second value", R"({"operation":"check","arguments":{"device":3}} {})",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 48: syntax error while "
                     "parsing value - unexpected '{'; expected end of input")},
        {"line comment", R"({"operation":"check","arguments":{"device":3}} // note)",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 48: syntax error while "
                     "parsing value - invalid literal; last read: '3}} /'; expected end of input")},
        {"block comment", R"(/* note */{"operation":"check","arguments":{"device":3}})",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
                     "parsing value - invalid literal; last read: '/'")},
        {"duplicate key, last wins",
         R"({"operation":"nothing","operation":"check","arguments":{"device":3}})", check_answer},
        {"non-ASCII written as UTF-8",
         R"({"operation":"check_stroke","arguments":{"device":1,"stroke":{"\u00e9\u20ac":1}}})",
         failure(87, "Unknown wire field: \xc3\xa9\xe2\x82\xac")},
        {"quote and control character escaped",
         R"({"operation":"check_stroke","arguments":{"device":1,"stroke":{"a\"b\u0001":1}}})",
         failure(87, R"(Unknown wire field: a\"b\u0001)")},
    };
    const OpenSession session;
    for (const Case& c : cases) {
        EXPECT_EQ(session.call(c.request), c.response) << c.name;
    }
}

TEST(Envelope, RequestRangeIsOneByteTo32MiB) {
    const OpenSession session;
    const std::string request = R"({"operation":"check","arguments":{"device":3}})";

    char* response = node_quarrow_json_call(session.id(), nullptr, 5);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response, range_failure);
    node_quarrow_json_free(response);

    response = node_quarrow_json_call(session.id(), request.data(), 0);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response, range_failure);
    node_quarrow_json_free(response);

    constexpr std::size_t limit = 33'554'432;
    std::string padded = request;
    padded.resize(limit, ' ');
    EXPECT_EQ(session.call(padded), check_answer);
    padded.push_back(' ');
    EXPECT_EQ(session.call(padded), range_failure);
}

TEST(Envelope, ReadsExactlyLengthBytes) {
    const OpenSession session;
    // The bytes after the range would spoil the request if they were read; no NUL is needed.
    const std::string buffer = R"({"operation":"check","arguments":{"device":3}}garbage)";
    EXPECT_EQ(session.call(std::string_view(buffer).substr(0, buffer.size() - 7)), check_answer);
    EXPECT_EQ(session.call(std::string_view(buffer).substr(0, 1)),
              failure(87,
                      "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
                      "parsing object key - unexpected end of input; expected string literal"));
}

// A check_stroke request whose failure response quotes a key of `key_length` bytes.
std::string request_with_key(std::size_t key_length) {
    return R"({"operation":"check_stroke","arguments":{"device":1,"stroke":{")" +
           std::string(key_length, 'k') + R"(":1}}})";
}

TEST(Envelope, ResponseOver16MiBIsNull) {
    const OpenSession session;
    constexpr std::size_t limit = 16'777'216;
    const std::size_t frame = failure(87, "Unknown wire field: ").size();
    const auto at_limit = session.call(request_with_key(limit - frame));
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->size(), limit);
    EXPECT_EQ(at_limit->substr(at_limit->size() - 14), R"(k","ok":false})");

    EXPECT_EQ(session.call(request_with_key(limit - frame + 1)), std::nullopt);
    // Nothing is left behind: the next request is answered normally.
    EXPECT_EQ(session.call(R"({"operation":"check","arguments":{"device":3}})"), check_answer);
}

// The parser quotes the bytes it read last. A quote that cuts a character in two, or bytes that are not
// UTF-8 at all, become U+FFFD, so that the failure can still be written.
TEST(Envelope, ParseMessagesAreValidUtf8) {
    const std::string fffd = "\xef\xbf\xbd";
    const std::vector<Case> cases = {
        {"a two-byte character cut after its first byte", "{\xdf\x9b",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while "
                     "parsing object key - invalid literal; last read: '{" +
                         fffd + "'; expected string literal")},
        {"an unquoted two-byte character", "{\"operation\":\xc3\xa9}",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 14: syntax error while "
                     "parsing value - invalid literal; last read: '\\\"operation\\\":" +
                         fffd + "'")},
        {"a byte that is never UTF-8", "{\"operation\":\"check\",\xff}",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 22: syntax error while "
                     "parsing object key - invalid literal; last read: '\\\"check\\\"," +
                         fffd + "'; expected string literal")},
        // A message without such bytes is unchanged.
        {"plain", "{\"operation\":\"check\",}",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 22: syntax error while "
                     "parsing object key - unexpected '}'; expected string literal")},
    };
    const OpenSession session;
    for (const Case& c : cases) {
        EXPECT_EQ(session.call(c.request), c.response) << c.name;
    }
}

// The JSON library stops at a NUL byte as at the end of its input; inside the counted range a NUL and the
// text after it are refused as any text after the value is.
TEST(Envelope, ANulAfterTheValueIsRefused) {
    const std::string request = R"({"operation":"check","arguments":{"device":3}})";
    const std::string after = ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; "
                              "expected end of input";
    const std::vector<Case> cases = {
        {"NUL and text", request + std::string(1, '\0') + "more text",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 47" + after)},
        {"NUL at the end", request + std::string(1, '\0'),
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 47" + after)},
        {"NUL on a later line", request + "\n  " + std::string(1, '\0') + "{}",
         failure(87, "[json.exception.parse_error.101] parse error at line 2, column 3" + after)},
        {"NUL after something that is not an object", "[]" + std::string(1, '\0'),
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 3" + after)},
        {"NUL inside a string",
         std::string(R"({"operation":"che)") + std::string(1, '\0') + R"(ck","arguments":{"device":3}})",
         failure(87, "[json.exception.parse_error.101] parse error at line 1, column 18: syntax error while "
                     "parsing value - invalid string: control character U+0000 (NUL) must be escaped to "
                     "\\\\u0000; last read: '\\\"che<U+0000>'")},
    };
    const OpenSession session;
    for (const Case& c : cases) {
        EXPECT_EQ(session.call(c.request), c.response) << c.name;
    }
    // Without the NUL the request is answered.
    EXPECT_EQ(session.call(request), check_answer);
}

} // namespace
