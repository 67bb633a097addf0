// The simulated machine's control actions for its driver.
#include "driver/connection.hpp"
#include "driver/input.hpp"
#include "platform/owners.hpp"
#include "support/driver_machine.hpp"

#include <rezozaviverAdadARA.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quarrow::test {
namespace {

std::string control(std::string_view request) {
    char* answer = quarrow_sim_control(request.data(), static_cast<std::uint32_t>(request.size()));
    EXPECT_NE(answer, nullptr);
    std::string text = answer == nullptr ? std::string() : std::string(answer);
    node_quarrow_json_free(answer);
    return text;
}

constexpr std::string_view empty_success = R"({"ok":true,"result":{}})";

class ControlActionsTest : public ::testing::Test {
protected:
    DriverMachine machine;

    void SetUp() override { ASSERT_EQ(control(R"({"action":"reset"})"), empty_success); }
};

TEST_F(ControlActionsTest, DevicesAreListedInTheOrderAdded) {
    EXPECT_EQ(
        control(
            R"({"action":"add_device","family":1,"source_id":5,"instance_key":50,"hardware_id":"HID\\VID_1"})"),
        empty_success);
    EXPECT_EQ(
        control(
            R"({"action":"add_device","family":2,"source_id":6,"instance_key":60,"hardware_id":"Maus Ä€😀"})"),
        empty_success);
    EXPECT_EQ(control(R"({"action":"add_device","family":1,"source_id":7,"instance_key":70})"),
              empty_success);
    const auto devices = driver_double::devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].family, 1u);
    EXPECT_EQ(devices[0].source_id, 5u);
    EXPECT_EQ(devices[0].instance_key, 50u);
    EXPECT_EQ(devices[0].hardware_id, wide_string(WIDE("HID\\VID_1")));
    EXPECT_EQ(devices[1].hardware_id, wide_string(u"Maus \u00C4\u20AC\U0001F600"));
    EXPECT_TRUE(devices[2].hardware_id.empty());

    EXPECT_EQ(control(R"({"action":"remove_device","source_id":5,"instance_key":50})"), empty_success);
    EXPECT_EQ(driver_double::devices().size(), 2u);
    EXPECT_EQ(control(R"({"action":"remove_device","source_id":5,"instance_key":50})"),
              R"({"code":1168,"message":"The driver lists no such device","ok":false})");
}

TEST_F(ControlActionsTest, MalformedMembersAreRefused) {
    const std::string one_of = "Expected exactly one of the members keyboard and mouse";
    const std::pair<const char*, std::string> cases[] = {
        {R"({"action":"add_device","family":3,"source_id":5,"instance_key":50})",
         "Member family must be 1 (keyboard) or 2 (mouse)"},
        {R"({"action":"add_device","family":1,"instance_key":50})",
         "Expected nonnegative integer member source_id"},
        {R"({"action":"add_device","family":1,"source_id":4294967296,"instance_key":50})",
         "Member out of range: source_id"},
        {R"({"action":"add_device","family":1,"source_id":1,"instance_key":1,"hardware_id":7})",
         "Expected string member hardware_id"},
        {R"({"action":"remove_device","source_id":1})", "Expected nonnegative integer member instance_key"},
        {R"({"action":"input","source_id":1})", one_of},
        {R"({"action":"input","source_id":1,"keyboard":{},"mouse":{}})", one_of},
        {R"({"action":"input","source_id":1,"keyboard":{"code":65536}})", "Unsigned wire field out of range"},
        {R"({"action":"input","source_id":1,"keyboard":{"button":1}})", "Unknown wire field: button"},
        {R"({"action":"input","source_id":1,"mouse":[]})", "Wire struct must be object"},
        {R"({"action":"driver","installed":"no"})", "Expected boolean member installed"},
        {R"({"action":"driver","revoke":false})", "Member revoke must be true"},
        {R"({"action":"settle","timeout":-1})", "Expected nonnegative integer member timeout"},
        {R"({"action":7})", "Expected string member action"},
        {R"([{"action":"reset"}])", "Request must be an object"},
    };
    for (const auto& [request, message] : cases) {
        EXPECT_EQ(control(request), R"({"code":87,"message":")" + message + R"(","ok":false})") << request;
    }
    EXPECT_TRUE(driver_double::devices().empty());
    EXPECT_TRUE(driver_double::system_log().empty());
}

TEST_F(ControlActionsTest, InputThatNobodyCapturesReachesTheSystemAndIsReportedOnce) {
    EXPECT_EQ(control(R"({"action":"input","source_id":5,"keyboard":{"code":30,"information":7,"state":1}})"),
              empty_success);
    EXPECT_EQ(
        control(
            R"({"action":"input","source_id":6,"mouse":{"flags":1,"information":2,"rolling":-120,"state":4,"x":-5,"y":6}})"),
        empty_success);
    EXPECT_EQ(control(R"({"action":"input","source_id":6,"mouse":{"x":1}})"), empty_success);
    EXPECT_EQ(control(R"({"action":"system_input"})"),
              R"({"ok":true,"result":{"records":[)"
              R"({"keyboard":{"code":30,"information":7,"state":1},"source_id":5},)"
              R"({"mouse":{"flags":1,"information":2,"rolling":-120,"state":4,"x":-5,"y":6},"source_id":6},)"
              R"({"mouse":{"flags":0,"information":0,"rolling":0,"state":0,"x":1,"y":0},"source_id":6}]}})");
    EXPECT_EQ(control(R"({"action":"system_input"})"), R"({"ok":true,"result":{"records":[]}})");
}

TEST_F(ControlActionsTest, CapturedInputIsQueuedAsTheDriversRecords) {
    const auto result = succeeded(driver::create_driver_context(3, 0));
    control(R"({"action":"input","source_id":5,"keyboard":{"code":30,"information":7,"state":3}})");
    control(
        R"({"action":"input","source_id":6,"mouse":{"flags":1,"information":2,"rolling":-120,"state":4,"x":-5,"y":6}})");
    EXPECT_EQ(control(R"({"action":"system_input"})"), R"({"ok":true,"result":{"records":[]}})");
    std::vector<driver::KeyboardInputRecord> keys;
    std::vector<driver::MouseInputRecord> moves;
    succeeded(driver::read_keyboard_input(*result.context, keys, 256));
    succeeded(driver::read_mouse_input(*result.context, moves, 256));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].source_id, 5u);
    EXPECT_EQ(keys[0].make_code, 30);
    EXPECT_EQ(keys[0].flags, 3);
    EXPECT_EQ(keys[0].extra_information, 7u);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].source_id, 6u);
    EXPECT_EQ(moves[0].flags, 1);
    EXPECT_EQ(moves[0].button_flags, 4);
    EXPECT_EQ(static_cast<std::int16_t>(moves[0].button_data), -120);
    EXPECT_EQ(moves[0].last_x, -5);
    EXPECT_EQ(moves[0].last_y, 6);
    EXPECT_EQ(moves[0].extra_information, 2u);

    // Injected records are reported as they were sent.
    succeeded(driver::send_mouse_input(*result.context, moves.data(), 1));
    EXPECT_EQ(
        control(R"({"action":"system_input"})"),
        R"({"ok":true,"result":{"records":[)"
        R"({"mouse":{"flags":1,"information":2,"rolling":-120,"state":4,"x":-5,"y":6},"source_id":6}]}})");
}

// The parser quotes the bytes it read last, ill-formed ones included. The answer is still the usual 87
// failure, its message made well-formed with one U+FFFD per maximal ill-formed part.
TEST_F(ControlActionsTest, IllFormedUtf8IsRefusedInWellFormedText) {
    // The parser's failure at `column`, which quotes what it read of the string (after its quote mark).
    const auto refused = [](const char* column, const std::string& quoted) {
        return R"({"code":87,"message":"[json.exception.parse_error.101] parse error at line 1, column )" +
               std::string(column) +
               R"(: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\")" +
               quoted + R"('","ok":false})";
    };
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"a lone continuation byte", "{\"action\":\"\x80\"}", refused("12", fffd)},
        // The quote mark that cut the sequence short is quoted after it.
        {"a sequence cut short", "{\"action\":\"\xE2\x82\"}", refused("14", fffd + R"(\")")},
        {"an overlong form", "{\"action\":\"\xC0\xAF\"}", refused("12", fffd)},
        {"an encoded surrogate", "{\"action\":\"\xED\xA0\x80\"}", refused("13", fffd + fffd)},
    };
    for (const Case& c : cases) {
        const std::string answer = control(c.request);
        EXPECT_EQ(answer, c.answer) << c.name;
        // The parser accepts only well-formed UTF-8.
        EXPECT_TRUE(nlohmann::json::accept(answer)) << c.name;
    }
    // Well-formed text beyond ASCII is answered as before.
    EXPECT_EQ(control("{\"action\":\"\xC3\xA9\xF0\x9F\x98\x80\"}"),
              R"({"code":50,"message":"Unknown action","ok":false})");
}

// The JSON library stops at a NUL byte as at the end of its input; inside the counted request a NUL and
// the text after it are refused as any text after the value is, and nothing is done.
TEST_F(ControlActionsTest, ANulAfterTheValueIsRefused) {
    const std::string request = R"({"action":"add_device","family":1,"source_id":5,"instance_key":50})";
    const std::string after = ": syntax error while parsing value - invalid literal; last read: '<U+0000>'; "
                              "expected end of input\",\"ok\":false}";
    const auto refused = [&](const char* where) {
        return R"({"code":87,"message":"[json.exception.parse_error.101] parse error at )" +
               std::string(where) + after;
    };
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"NUL and text", request + std::string(1, '\0') + "more text", refused("line 1, column 67")},
        {"NUL at the end", request + std::string(1, '\0'), refused("line 1, column 67")},
        {"NUL on a later line", request + "\n  " + std::string(1, '\0') + "{}", refused("line 2, column 3")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(control(c.request), c.answer) << c.name;
    }
    EXPECT_TRUE(driver_double::devices().empty()) << "a refused request added a device";
    // Without the NUL the request is answered.
    EXPECT_EQ(control(request), empty_success);
    EXPECT_EQ(driver_double::devices().size(), 1u);
}

// Timeouts up to the largest the member takes. Where settling completes at once, and where a reader
// takes the pending record only a while after "settle" began, so that settling waits and looks at its
// deadline: a deadline computed past the clock's range comes out in the past, or undefined.
TEST_F(ControlActionsTest, SettleTakesEveryTimeoutUpToTheLargest) {
    const char* timeouts[] = {"1000", "9223372036854", "9223372036855", "9223372036854775807",
                              "18446744073709551615"};
    const std::string settled = R"({"ok":true,"result":{"settled":true}})";
    for (const char* timeout : timeouts) {
        const std::string request = std::string(R"({"action":"settle","timeout":)") + timeout + "}";
        EXPECT_EQ(control(request), settled) << "nothing captures, timeout " << timeout;

        const auto result = succeeded(driver::create_driver_context(1, 0));
        const unique_handle cancel{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        ASSERT_EQ(control(R"({"action":"input","source_id":5,"keyboard":{"code":30}})"), empty_success);
        std::vector<driver::KeyboardInputRecord> keys;
        const auto began = std::chrono::steady_clock::now();
        std::thread reader([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            succeeded(driver::read_keyboard_input(*result.context, keys, 256));
            succeeded(driver::wait_for_input(*result.context, INFINITE, cancel.get()));
        });
        const std::string answer = control(request);
        const auto took = std::chrono::steady_clock::now() - began;
        SetEvent(cancel.get());
        reader.join();
        EXPECT_EQ(answer, settled) << "a record read late, timeout " << timeout;
        EXPECT_GE(took, std::chrono::milliseconds(30)) << "timeout " << timeout;
        EXPECT_EQ(keys.size(), 1u);
    }
}

TEST_F(ControlActionsTest, TheDriverCanBeRemovedRestoredAndRevoked) {
    EXPECT_EQ(control(R"({"action":"driver","installed":false})"), empty_success);
    expect_windows_failure([] { return driver::read_driver_capabilities(); }, ERROR_FILE_NOT_FOUND,
                           "Open Quarrow (install driver and run as administrator)");
    EXPECT_EQ(control(R"({"action":"driver","installed":true})"), empty_success);
    EXPECT_EQ(succeeded(driver::read_driver_capabilities()).input_families, 3u);

    const auto result = succeeded(driver::create_driver_context(3, 0));
    EXPECT_EQ(control(R"({"action":"driver","revoke":true})"), empty_success);
    expect_windows_failure([&] { return driver::wait_for_input(*result.context, 0, nullptr); },
                           ERROR_OPERATION_ABORTED, "Capture revoked");
}

TEST_F(ControlActionsTest, ResetRestoresTheDriverOfAFreshMachine) {
    control(R"({"action":"add_device","family":1,"source_id":5,"instance_key":50})");
    control(R"({"action":"driver","installed":false})");
    control(R"({"action":"input","source_id":5,"keyboard":{"code":30}})");
    driver_double::fail_request(driver::IOCTL_GET_CAPABILITIES, ERROR_GEN_FAILURE,
                                driver_double::Times::always);
    EXPECT_EQ(control(R"({"action":"reset"})"), empty_success);
    EXPECT_TRUE(driver_double::installed());
    EXPECT_TRUE(driver_double::devices().empty());
    EXPECT_EQ(control(R"({"action":"system_input"})"), R"({"ok":true,"result":{"records":[]}})");
    EXPECT_EQ(succeeded(driver::read_driver_capabilities()).input_families, 3u);
    EXPECT_EQ(succeeded(driver::query_driver_version()).interface_version, 4u);
}

} // namespace
} // namespace quarrow::test
