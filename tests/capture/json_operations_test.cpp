// The context and stroke operations as a host sees them: exact responses, which operations create a
// context, the arguments refused before any context exists, and the exports' locking around them.

#include "capture_machine.hpp"

#include <rezozaviverAdadARA.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quarrow::test {
namespace {

using nlohmann::json;

class JsonTest : public testing::Test {
protected:
    CaptureMachine machine;
    JsonSession host;

    bool has_context() const { return !driver_double::contexts().empty(); }
};

TEST_F(JsonTest, OperationsThatNeedNoContextNeverCreateOne) {
    EXPECT_EQ(host.text("installed"), R"({"ok":true,"result":{"installed":true}})");
    EXPECT_EQ(host.text("cancel"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(host.text("close"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(host.text("check", {{"device", 3}}),
              R"({"ok":true,"result":{"keyboard":true,"mouse":false,"valid":true}})");
    EXPECT_EQ(host.text("last_error"), R"({"ok":true,"result":{"code":0,"message":""}})");
    EXPECT_FALSE(has_context());
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);
}

TEST_F(JsonTest, EveryContextOperationCreatesTheContextOnFirstUse) {
    const json first_uses[] = {
        {{"operation", "initialize"}},
        {{"operation", "get_precedence"}, {"arguments", {{"device", 1}}}},
        {{"operation", "set_precedence"}, {"arguments", {{"device", 1}, {"precedence", 0}}}},
        {{"operation", "get_filter"}, {"arguments", {{"device", 1}}}},
        {{"operation", "set_filter"}, {"arguments", {{"kind", "all"}}}},
        {{"operation", "hardware_id"}, {"arguments", {{"device", 1}}}},
        {{"operation", "wait"}},
        {{"operation", "receive"}, {"arguments", {{"device", 1}}}},
        {{"operation", "send"}, {"arguments", {{"device", 1}, {"strokes", {json::object()}}}}},
    };
    for (const json& request : first_uses) {
        EXPECT_EQ(host.call(request).value("ok", false), true) << request.dump();
        EXPECT_TRUE(has_context()) << request.dump();
        EXPECT_EQ(host.text("close"), R"({"ok":true,"result":{}})");
        EXPECT_FALSE(has_context()) << "close releases the context; the session stays open";
    }
}

TEST_F(JsonTest, InitializeTwiceMakesOneContext) {
    EXPECT_EQ(host.text("initialize"), R"({"ok":true,"result":{}})");
    const auto opens = driver_double::opens().size();
    EXPECT_EQ(host.text("initialize"), R"({"ok":true,"result":{}})");
    EXPECT_EQ(driver_double::opens().size(), opens);
    EXPECT_EQ(driver_double::contexts().size(), 1U);
}

TEST_F(JsonTest, RefusedArgumentsCreateNoContext) {
    struct Failure {
        const char* operation;
        json arguments;
        const char* response;
    };
    const json good = {{"code", 1}};
    const Failure refusals[] = {
        {"get_precedence", json::object(), R"({"code":87,"message":"Device is required","ok":false})"},
        {"set_precedence", json::object(),
         R"({"code":87,"message":"[json.exception.out_of_range.403] key 'precedence' not found","ok":false})"},
        {"set_precedence",
         {{"precedence", 1.5}, {"device", 1}},
         R"({"code":87,"message":"Wire field must be integer","ok":false})"},
        {"set_precedence",
         {{"precedence", 2147483648U}},
         R"({"code":87,"message":"Unsigned input exceeds signed wire field range","ok":false})"},
        {"set_precedence",
         {{"precedence", -2147483649LL}},
         R"({"code":87,"message":"Signed wire field out of range","ok":false})"},
        {"set_precedence", {{"precedence", 0}}, R"({"code":87,"message":"Device is required","ok":false})"},
        {"get_filter", {{"device", 0}}, R"({"code":87,"message":"Invalid interception device","ok":false})"},
        {"get_filter", {{"device", 21}}, R"({"code":87,"message":"Integer out of range","ok":false})"},
        {"set_filter",
         {{"filter", 1}},
         R"({"code":87,"message":"[json.exception.out_of_range.403] key 'kind' not found","ok":false})"},
        {"set_filter",
         {{"kind", 1}},
         R"({"code":87,"message":"[json.exception.type_error.302] type must be string, but is number","ok":false})"},
        {"set_filter",
         {{"kind", "Keyboard"}},
         R"({"code":87,"message":"Filter kind must be keyboard, mouse or all","ok":false})"},
        {"set_filter",
         {{"kind", "mouse"}, {"filter", 65536}},
         R"({"code":87,"message":"Integer out of range","ok":false})"},
        {"set_filter",
         {{"kind", "mouse"}, {"filter", -1}},
         R"({"code":87,"message":"Expected nonnegative integer","ok":false})"},
        {"hardware_id",
         {{"device", "1"}},
         R"({"code":87,"message":"Expected nonnegative integer","ok":false})"},
        {"wait", {{"timeout", 101}}, R"({"code":87,"message":"Integer out of range","ok":false})"},
        {"wait", {{"timeout", 50.5}}, R"({"code":87,"message":"Expected nonnegative integer","ok":false})"},
        {"receive",
         {{"device", 1}, {"limit", 0}},
         R"({"code":87,"message":"Limit must be positive","ok":false})"},
        {"receive",
         {{"device", 1}, {"limit", 1025}},
         R"({"code":87,"message":"Integer out of range","ok":false})"},
        {"receive", {{"limit", 1}}, R"({"code":87,"message":"Device is required","ok":false})"},
        {"send",
         {{"device", 1}},
         R"({"code":87,"message":"[json.exception.out_of_range.403] key 'strokes' not found","ok":false})"},
        {"send",
         {{"device", 1}, {"strokes", json::array()}},
         R"({"code":87,"message":"Expected 1..1024 strokes","ok":false})"},
        {"send",
         {{"device", 1}, {"strokes", json::object()}},
         R"({"code":87,"message":"Expected 1..1024 strokes","ok":false})"},
        {"send",
         {{"device", 1}, {"strokes", json(1025, good)}},
         R"({"code":87,"message":"Expected 1..1024 strokes","ok":false})"},
        {"send",
         {{"device", 1}, {"strokes", {good, good, {{"code", -1}}}}},
         R"({"code":87,"message":"Negative unsigned wire field","ok":false})"},
        {"send",
         {{"device", 11}, {"strokes", {good}}},
         R"({"code":87,"message":"Unknown wire field: code","ok":false})"},
    };
    for (const Failure& refusal : refusals) {
        EXPECT_EQ(host.text(refusal.operation, refusal.arguments), refusal.response)
            << refusal.operation << " " << refusal.arguments.dump();
    }
    EXPECT_FALSE(has_context());
    EXPECT_TRUE(driver_double::opens().empty()) << "the driver was never opened";
    EXPECT_TRUE(machine.take_system().empty()) << "nothing was injected";
}

TEST_F(JsonTest, TheLargestSendIsInjectedWholeAndInOrder) {
    machine.add_mouse(6, 60);
    json strokes = json::array();
    for (int i = 0; i < 1024; ++i) {
        strokes.push_back({{"information", i}, {"x", i - 512}});
    }
    EXPECT_EQ(host.text("send", {{"device", 11}, {"strokes", strokes}}),
              R"({"ok":true,"result":{"accepted":1024}})");
    EXPECT_EQ(host.last_error()["code"], 0);
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 1024U);
    for (std::uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(system[i].mouse.extra_information, i);
        ASSERT_EQ(system[i].mouse.last_x, static_cast<std::int32_t>(i) - 512);
        ASSERT_EQ(system[i].mouse.source_id, 6U);
    }
}

TEST_F(JsonTest, PrecedenceIsZeroAndSettingOtherValuesFailsSoftly) {
    EXPECT_EQ(host.text("get_precedence", {{"device", 20}}), R"({"ok":true,"result":{"precedence":0}})");
    EXPECT_EQ(host.text("set_precedence", {{"precedence", -5}, {"device", 1}}), R"({"ok":true,"result":{}})");
    const std::string one_owner =
        "This driver supports one capture owner; cross-context precedence is unavailable";
    EXPECT_EQ(host.last_error(), (json{{"code", 50}, {"message", recorded_windows_failure(one_owner, 50)}}));
    EXPECT_EQ(host.text("set_precedence", {{"precedence", 0}, {"device", 1}}), R"({"ok":true,"result":{}})");
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(JsonTest, SetFilterWithoutAFilterSetsZero) {
    host.result("set_filter", {{"kind", "all"}, {"filter", 65535}});
    EXPECT_EQ(host.text("get_filter", {{"device", 12}}), R"({"ok":true,"result":{"filter":65535}})");
    EXPECT_EQ(host.text("set_filter", {{"kind", "mouse"}}), R"({"ok":true,"result":{}})");
    EXPECT_EQ(host.text("get_filter", {{"device", 12}}), R"({"ok":true,"result":{"filter":0}})");
    EXPECT_EQ(host.text("get_filter", {{"device", 2}}), R"({"ok":true,"result":{"filter":65535}})");
}

TEST_F(JsonTest, CapturingFailuresAnswerNeutralValuesAndLastErrorTellsWhy) {
    host.result("initialize");
    EXPECT_EQ(host.text("cancel"), R"({"ok":true,"result":{}})");
    const std::string stopped =
        recorded_windows_failure("Capture stopped; close/reopen after resolving the error", 995);
    EXPECT_EQ(host.text("get_filter", {{"device", 1}}), R"({"ok":true,"result":{"filter":0}})");
    EXPECT_EQ(host.last_error(), (json{{"code", 995}, {"message", stopped}}));
    EXPECT_EQ(host.text("get_precedence", {{"device", 1}}), R"({"ok":true,"result":{"precedence":0}})");
    EXPECT_EQ(host.last_error()["code"], 0) << "precedence works on a stopped context";
    EXPECT_EQ(host.text("wait", {{"timeout", 100}}), R"({"ok":true,"result":{"device":0}})");
    EXPECT_EQ(host.last_error()["code"], 995);
    EXPECT_EQ(host.text("receive", {{"device", 11}, {"limit", 3}}),
              R"({"ok":true,"result":{"device":11,"strokes":[]}})");
    EXPECT_EQ(host.text("send", {{"device", 1}, {"strokes", {json::object()}}}),
              R"({"ok":true,"result":{"accepted":0}})");
    EXPECT_EQ(host.last_error()["code"], 995);
    ASSERT_TRUE(eventually([] { return driver_double::open_driver_handles() == 0; }));
    EXPECT_EQ(host.text("hardware_id", {{"device", 1}}), R"({"ok":true,"result":{"hardware_id":""}})");
    EXPECT_EQ(host.last_error(),
              (json{{"code", 87}, {"message", recorded_text("Capture context is closed", 87)}}));

    // Only "close" and a new context bring capture back.
    host.result("close");
    EXPECT_EQ(host.text("get_filter", {{"device", 1}}), R"({"ok":true,"result":{"filter":0}})");
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(JsonTest, InstalledAnswersFalseWithTheReasonInLastError) {
    driver_double::set_installed(false);
    EXPECT_EQ(host.text("installed"), R"({"ok":true,"result":{"installed":false}})");
    EXPECT_EQ(host.last_error(),
              (json{{"code", 2},
                    {"message", recorded_windows_failure(
                                    "Open Quarrow (install driver and run as administrator)", 2)}}));
    driver_double::set_installed(true);
    EXPECT_EQ(host.text("installed"), R"({"ok":true,"result":{"installed":true}})");
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(JsonTest, AFailedCreationAnswersItsCodeAndIsTriedAgainLater) {
    driver_double::fail_open(5);
    EXPECT_EQ(host.text("get_filter", {{"device", 1}}),
              R"({"code":5,"message":"Cannot create interception context","ok":false})");
    // The setup pass ends with the driver's version query, which could not open the driver.
    EXPECT_EQ(host.last_error(),
              (json{{"code", 5},
                    {"message",
                     recorded_windows_failure(
                         "Driver initialization failed; run Setup and restart Windows if requested", 5)}}));
    // Capabilities that the driver context refuses.
    driver::DriverCapabilities capabilities = driver_double::valid_capabilities();
    capabilities.device_limit = 0;
    driver_double::set_capabilities(capabilities);
    EXPECT_EQ(host.text("initialize"),
              R"({"code":1306,"message":"Cannot create interception context","ok":false})");
    EXPECT_EQ(host.last_error()["message"], recorded_windows_failure("Invalid Quarrow capabilities", 1306));
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);

    driver_double::set_capabilities(driver_double::valid_capabilities());
    EXPECT_EQ(host.text("get_filter", {{"device", 1}}), R"({"ok":true,"result":{"filter":0}})");
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(JsonTest, HardwareIdsThatAreNotUtf16FailTheRequest) {
    machine.add_keyboard(3, 30, wide_string{WCHAR{'a'}, static_cast<WCHAR>(0xD800), WCHAR{'b'}});
    EXPECT_EQ(host.text("hardware_id", {{"device", 1}}),
              R"({"code":87,"message":"Invalid UTF-16 string","ok":false})");
}

TEST_F(JsonTest, ACallWhileAnotherThreadWaitsIsRefusedAndCloseWaitsForIt) {
    host.result("initialize");
    const std::string busy = R"({"code":170,"message":"Another operation is active","ok":false})";
    const std::string no_input = R"({"ok":true,"result":{"device":0}})";
    auto refused_now = [&] { return host.text("check", {{"device", 1}}) == busy; };

    // The waiter's own call may find this thread's check holding the lock: it tries again.
    std::atomic<bool> seen{false};
    std::atomic<int> waits{0};
    std::thread waiter([&] {
        while (!seen.load()) {
            const std::string answer = host.text("wait", {{"timeout", 100}});
            if (answer != busy) {
                EXPECT_EQ(answer, no_input);
                ++waits;
            }
        }
    });
    EXPECT_TRUE(eventually(refused_now));
    seen = true;
    waiter.join();
    EXPECT_GE(waits.load(), 1);

    // A close made while a wait runs returns only when that wait has answered: the wait began after
    // `started` and lasts 100 ms.
    const auto started = std::chrono::steady_clock::now();
    std::string last;
    std::thread second([&] {
        do {
            last = host.text("wait", {{"timeout", 100}});
        } while (last == busy);
    });
    ASSERT_TRUE(eventually(refused_now));
    EXPECT_EQ(host.close(), 0U);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    second.join();
    EXPECT_EQ(last, no_input);
    EXPECT_TRUE(driver_double::contexts().empty()) << "closing the session destroyed its context";
}

// One whole session: a context, captured input, a hardware ID, the driver probe.
void run_session(const CaptureMachine& machine) {
    JsonSession host;
    host.result("set_filter", {{"kind", "keyboard"}, {"filter", 1}});
    machine.key(3, 30);
    machine.key(3, 30, 1);
    machine.settle();
    EXPECT_EQ(host.result("receive", {{"device", 1}})["strokes"].size(), 1U);
    host.result("hardware_id", {{"device", 1}});
    host.result("installed");
    EXPECT_EQ(host.close(), 0U);
}

TEST(JsonSessions, NoHandleIsLeftOpenAfterClose) {
    CaptureMachine machine;
    machine.add_keyboard(3, 30);
    open_system_handles_for_good();
#if defined(_WIN32)
    // Under Windows the C++ runtime's mutexes make a kernel object of their own the first time a thread
    // finds them held, and keep it for the mutex's life: the process's long-lived mutexes add a few
    // handles at random moments. A session that left anything open would add its handles every time.
    run_session(machine);
    const std::size_t before = open_handle_count();
    for (int round = 0; round < 5; ++round) {
        run_session(machine);
    }
    EXPECT_LE(open_handle_count(), before + 2);
#else
    const std::size_t before = open_handle_count();
    run_session(machine);
    EXPECT_EQ(open_handle_count(), before);
#endif
    EXPECT_EQ(driver_double::open_driver_handles(), 0U);
}

} // namespace
} // namespace quarrow::test
