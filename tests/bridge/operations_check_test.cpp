#include "errors/last_error.hpp"
#include "support/json_call.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using quarrow::test::OpenSession;

std::string failure(unsigned code, const std::string& message) {
    return R"({"code":)" + std::to_string(code) + R"(,"message":")" + message + R"(","ok":false})";
}

std::string success(const std::string& result) {
    return R"({"ok":true,"result":)" + result + "}";
}

struct Case {
    std::string arguments;
    std::string response;
};

void expect_answers(const char* operation, const std::vector<Case>& cases) {
    const OpenSession session;
    for (const Case& c : cases) {
        const std::string request =
            std::string(R"({"operation":")") + operation + R"(","arguments":)" + c.arguments + "}";
        EXPECT_EQ(session.call(request), c.response) << request;
    }
}

const std::string keyboard = success(R"({"keyboard":true,"mouse":false,"valid":true})");
const std::string mouse = success(R"({"keyboard":false,"mouse":true,"valid":true})");
const std::string not_integer = failure(87, "Expected nonnegative integer");
const std::string out_of_range = failure(87, "Integer out of range");

TEST(CheckOperation, TellsKeyboardsFromMiceAndRefusesOtherDevices) {
    expect_answers("check", {
                                {R"({"device":1})", keyboard},
                                {R"({"device":3})", keyboard},
                                {R"({"device":10})", keyboard},
                                {R"({"device":11})", mouse},
                                {R"({"device":15})", mouse},
                                {R"({"device":20})", mouse},
                                {R"({"device":0})", failure(87, "Invalid interception device")},
                                {R"({"device":21})", out_of_range},
                                {R"({"device":4294967296})", out_of_range},
                                {R"({"device":18446744073709551615})", out_of_range},
                                {R"({"device":-1})", not_integer},
                                {R"({"device":1.0})", not_integer},
                                {R"({"device":3e0})", not_integer},
                                {R"({"device":18446744073709551616})", not_integer},
                                {R"({"device":"3"})", not_integer},
                                {R"({"device":null})", not_integer},
                                {R"({"device":true})", not_integer},
                                {R"({"device":[3]})", not_integer},
                                {R"({"device":{}})", not_integer},
                                {R"({})", failure(87, "Device is required")},
                                {R"({"Device":3})", failure(87, "Device is required")},
                            });
}

TEST(CheckStrokeOperation, RunsTheStrokeThroughTheCodecOfTheDevicesFamily) {
    expect_answers(
        "check_stroke",
        {
            {R"({"device":1,"stroke":{}})", success(R"({"stroke":{"code":0,"information":0,"state":0}})")},
            {R"({"device":10,"stroke":{"state":1,"code":30,"information":7}})",
             success(R"({"stroke":{"code":30,"information":7,"state":1}})")},
            {R"({"device":11,"stroke":{}})",
             success(R"({"stroke":{"flags":0,"information":0,"rolling":0,"state":0,"x":0,"y":0}})")},
            {R"({"device":20,"stroke":{"x":-5,"y":2147483647,"rolling":-120,"flags":1}})",
             success(
                 R"({"stroke":{"flags":1,"information":0,"rolling":-120,"state":0,"x":-5,"y":2147483647}})")},
            {R"({"device":11,"stroke":{"code":1}})", failure(87, "Unknown wire field: code")},
            {R"({"device":1,"stroke":{"x":1}})", failure(87, "Unknown wire field: x")},
            {R"({"device":1,"stroke":{"code":65536}})", failure(87, "Unsigned wire field out of range")},
            {R"({"device":15,"stroke":{"rolling":32768}})",
             failure(87, "Unsigned input exceeds signed wire field range")},
            {R"({"device":1,"stroke":[]})", failure(87, "Wire struct must be object")},
            {R"({"device":1,"stroke":null})", failure(87, "Wire struct must be object")},
            {R"({"device":1})", failure(87, "[json.exception.out_of_range.403] key 'stroke' not found")},
            // The device is read first.
            {R"({"stroke":{}})", failure(87, "Device is required")},
            {R"({})", failure(87, "Device is required")},
            {R"({"device":0,"stroke":5})", failure(87, "Invalid interception device")},
        });
}

// The text of a recorded failure, as the last_error operation must answer it.
void expect_last_error(const OpenSession& session, std::uint32_t code, const std::string& label,
                       const char* us_english) {
    const auto response = session.call(R"({"operation":"last_error"})");
    ASSERT_TRUE(response.has_value());
    const nlohmann::json answer = nlohmann::json::parse(*response);
    ASSERT_EQ(answer.at("ok"), true) << *response;
    const nlohmann::json& result = answer.at("result");
    ASSERT_EQ(result.size(), 2U) << *response;
    EXPECT_TRUE(result.at("code").is_number_unsigned());
    EXPECT_EQ(result.at("code"), code);
    const std::string message = result.at("message");
    const std::string head = label + ": ";
    const std::string tail = "\r\n (Windows error " + std::to_string(code) + ")";
    ASSERT_GT(message.size(), head.size() + tail.size()) << message;
    EXPECT_EQ(message.substr(0, head.size()), head);
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
#if !defined(_WIN32)
    EXPECT_EQ(message, head + us_english + " (Windows error " + std::to_string(code) + ")");
    // The text arrives with its line break escaped, nothing else changed.
    EXPECT_NE(response->find(R"(\r\n (Windows error )"), std::string::npos);
#else
    (void)us_english;
#endif
}

TEST(LastErrorOperation, AnswersTheCallingThreadsRecord) {
    const OpenSession session;
    EXPECT_EQ(session.call(R"({"operation":"last_error"})"), success(R"({"code":0,"message":""})"));

    quarrow::errors::record_last_error(87, "Invalid device ID");
    expect_last_error(session, 87, "Invalid device ID", "The parameter is incorrect.\r\n");
    // Arguments are not looked at.
    EXPECT_EQ(session.call(R"({"operation":"last_error","arguments":{"device":"x"}})"),
              session.call(R"({"operation":"last_error"})"));

    // Another host thread has a record of its own.
    std::optional<std::string> other_thread;
    std::thread([&] { other_thread = session.call(R"({"operation":"last_error"})"); }).join();
    EXPECT_EQ(other_thread, success(R"({"code":0,"message":""})"));

    quarrow::errors::record_last_error(0xFFFFFFFF, "Quarrow");
    EXPECT_EQ(session.call(R"({"operation":"last_error"})"),
              success(R"x({"code":4294967295,"message":"Quarrow:  (Windows error 4294967295)"})x"));

    quarrow::errors::record_last_error(0, "Quarrow");
    EXPECT_EQ(session.call(R"({"operation":"last_error"})"), success(R"({"code":0,"message":""})"));
}

TEST(LastErrorOperation, TextThatIsNotUtf8GivesNull) {
    const OpenSession session;
    quarrow::errors::record_last_error(87, "Device \xe9");
    EXPECT_EQ(session.call(R"({"operation":"last_error"})"), std::nullopt);
}

} // namespace

namespace {

// The build's version number and the JSON interface's, the same with or without arguments, and without
// a context or the driver: a host asks for it before anything else.
TEST(VersionOperation, AnswersTheInterfaceAndTheLibraryVersion) {
    const OpenSession session;
    const std::string expected = success(R"({"interface":1,"library":"0.2.0"})");
    EXPECT_EQ(session.call(R"({"operation":"version"})"), expected);
    EXPECT_EQ(session.call(R"({"operation":"version","arguments":{"device":"x"}})"), expected);
    EXPECT_EQ(session.call(R"({"operation":"version","arguments":[]})"),
              failure(87, "Arguments must be an object"));
    EXPECT_EQ(session.call(R"({"operation":"last_error"})"), success(R"({"code":0,"message":""})"));
}

} // namespace
