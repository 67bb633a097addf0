// The operations for hosts at high rates, as a host sees them: "receive_all" takes the oldest strokes of
// every device in arrival order, "send_all" sends strokes of several devices in order, and "exchange"
// sends, waits and takes in one call. Exact responses; their failures follow the one-device forms.

#include "capture_machine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarrow::test {
namespace {

using nlohmann::json;

std::string key_entry(int device, int code, int state = 0, int information = 0) {
    return R"({"device":)" + std::to_string(device) + R"(,"stroke":{"code":)" + std::to_string(code) +
           R"(,"information":)" + std::to_string(information) + R"(,"state":)" + std::to_string(state) + "}}";
}

std::string mouse_entry(int device, int x, int y, int information = 0) {
    return R"({"device":)" + std::to_string(device) + R"(,"stroke":{"flags":0,"information":)" +
           std::to_string(information) + R"(,"rolling":0,"state":0,"x":)" + std::to_string(x) + R"(,"y":)" +
           std::to_string(y) + "}}";
}

std::string strokes_answer(const std::vector<std::string>& entries) {
    std::string text = R"({"ok":true,"result":{"strokes":[)";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        text += (i == 0 ? "" : ",") + entries[i];
    }
    return text + "]}}";
}

// Keyboard source 3 is device 1, keyboard source 4 device 2, mouse source 6 device 11; every filter
// selects everything.
class HighRateTest : public testing::Test {
protected:
    HighRateTest() {
        machine.add_keyboard(3, 30);
        machine.add_keyboard(4, 40);
        machine.add_mouse(6, 60);
        host.result("set_filter", {{"kind", "all"}, {"filter", 0xFFFF}});
    }

    CaptureMachine machine;
    JsonSession host;
};

TEST_F(HighRateTest, ReceiveAllTakesTheOldestStrokesOfEveryDeviceInArrivalOrder) {
    // Arrival is the order of queuing: within one round the capture thread reads keyboards before mice,
    // so the machine settles between families.
    machine.key(3, 30);
    machine.settle();
    machine.mouse(6, 1, 2);
    machine.settle();
    machine.key(4, 31, 1);
    machine.key(3, 32);
    machine.settle();
    EXPECT_EQ(host.text("receive_all", {{"limit", 2}}),
              strokes_answer({key_entry(1, 30), mouse_entry(11, 1, 2)}));
    EXPECT_EQ(host.text("wait"), R"({"ok":true,"result":{"device":2}})");
    EXPECT_EQ(host.text("receive_all"), strokes_answer({key_entry(2, 31, 1)})) << "the limit is 1 by default";
    EXPECT_EQ(host.text("receive_all", {{"limit", 1024}}), strokes_answer({key_entry(1, 32)}));
    EXPECT_EQ(host.text("receive_all", {{"limit", 1024}}), strokes_answer({}));
    EXPECT_EQ(host.last_error()["code"], 0);
    EXPECT_EQ(host.text("wait"), R"({"ok":true,"result":{"device":0}})");
}

TEST_F(HighRateTest, LargeReceivesKeepTheirOrderAndTheirLimit) {
    // More strokes than the library takes from the capture layer at once.
    for (int i = 0; i < 150; ++i) {
        if (i % 3 == 2) {
            machine.mouse(6, i, 0, 0, 0, static_cast<std::uint32_t>(i));
        } else {
            machine.key(3, 30, 0, static_cast<std::uint32_t>(i));
        }
        if (i % 3 != 0) {
            machine.settle();
        }
    }
    const json first = host.result("receive_all", {{"limit", 120}})["strokes"];
    ASSERT_EQ(first.size(), 120U);
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(first[i]["device"], i % 3 == 2 ? 11 : 1);
        ASSERT_EQ(first[i]["stroke"]["information"], i);
    }
    // The 30 left: 20 of device 1, then "receive" of the one device, past its chunk size too.
    const json rest = host.result("receive", {{"device", 1}, {"limit", 1024}})["strokes"];
    ASSERT_EQ(rest.size(), 20U);
    EXPECT_EQ(rest[0]["information"], 120);
    EXPECT_EQ(rest[19]["information"], 148);
    EXPECT_EQ(host.result("receive_all", {{"limit", 1024}})["strokes"].size(), 10U);
    EXPECT_EQ(host.text("wait"), R"({"ok":true,"result":{"device":0}})");
}

TEST_F(HighRateTest, SendAllSendsEveryDevicesStrokesInOrderOneSendPerRun) {
    host.result("initialize");
    driver_double::clear_requests();
    const json strokes = json::parse(R"([
        {"device":1,"stroke":{"code":30}},
        {"device":1,"stroke":{"code":31,"state":1}},
        {"device":11,"stroke":{"x":-5,"y":7,"information":9}},
        {"device":2,"stroke":{"code":32}},
        {"device":1,"stroke":{"code":33}}])");
    EXPECT_EQ(host.text("send_all", {{"strokes", strokes}}), R"({"ok":true,"result":{"accepted":5}})");
    EXPECT_EQ(host.last_error()["code"], 0);
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 5U);
    const std::uint32_t sources[] = {3, 3, 6, 4, 3};
    const std::uint16_t codes[] = {30, 31, 0, 32, 33};
    for (std::size_t i = 0; i < 5; ++i) {
        if (i == 2) {
            EXPECT_EQ(system[i].mouse.source_id, 6U);
            EXPECT_EQ(system[i].mouse.last_x, -5);
            EXPECT_EQ(system[i].mouse.last_y, 7);
            EXPECT_EQ(system[i].mouse.extra_information, 9U);
        } else {
            EXPECT_EQ(system[i].keyboard.source_id, sources[i]) << i;
            EXPECT_EQ(system[i].keyboard.make_code, codes[i]) << i;
        }
    }
    EXPECT_EQ(system[1].keyboard.flags, 1U);
    std::vector<std::size_t> sends;
    for (const auto& request : driver_double::requests()) {
        if (request.code == driver::IOCTL_SEND_KEYBOARD || request.code == driver::IOCTL_SEND_MOUSE) {
            sends.push_back(request.input.size());
        }
    }
    EXPECT_EQ(sends, (std::vector<std::size_t>{
                         2 * sizeof(driver::KeyboardInputRecord), sizeof(driver::MouseInputRecord),
                         sizeof(driver::KeyboardInputRecord), sizeof(driver::KeyboardInputRecord)}));
}

TEST_F(HighRateTest, ASendThatFallsShortEndsSendAllWithTheReasonInLastError) {
    // Device 12 was never given out.
    const json strokes = json::parse(R"([
        {"device":1,"stroke":{"code":30}},
        {"device":12,"stroke":{"x":1}},
        {"device":1,"stroke":{"code":31}}])");
    EXPECT_EQ(host.text("send_all", {{"strokes", strokes}}), R"({"ok":true,"result":{"accepted":1}})");
    EXPECT_EQ(host.last_error(),
              (json{{"code", 1167}, {"message", recorded_windows_failure("Device disconnected", 1167)}}));
    const auto system = machine.take_system();
    ASSERT_EQ(system.size(), 1U);
    EXPECT_EQ(system[0].keyboard.make_code, 30U);
}

TEST_F(HighRateTest, ExchangeSendsThenWaitsAndTakesTheNextStrokes) {
    EXPECT_EQ(host.text("exchange"), R"({"ok":true,"result":{"accepted":0,"strokes":[]}})");
    machine.key(3, 30);
    machine.mouse(6, 4, 5);
    machine.settle();
    const json passed_on =
        json::parse(R"([{"device":1,"stroke":{"code":30}},{"device":11,"stroke":{"x":4,"y":5}}])");
    EXPECT_EQ(host.text("exchange", {{"strokes", passed_on}, {"limit", 10}}),
              R"({"ok":true,"result":{"accepted":2,"strokes":[)" + key_entry(1, 30) + "," +
                  mouse_entry(11, 4, 5) + "]}}");
    EXPECT_EQ(machine.take_system().size(), 2U);

    // A wait that ends without input answers no strokes.
    EXPECT_EQ(host.text("exchange", {{"strokes", json::array()}, {"timeout", 10}, {"limit", 10}}),
              R"({"ok":true,"result":{"accepted":0,"strokes":[]}})");
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(HighRateTest, AnExchangeWhoseSendFallsShortNeitherWaitsNorTakes) {
    machine.key(3, 30);
    machine.settle();
    EXPECT_EQ(
        host.text("exchange", {{"strokes", {{{"device", 12}, {"stroke", json::object()}}}}, {"limit", 10}}),
        R"({"ok":true,"result":{"accepted":0,"strokes":[]}})");
    EXPECT_EQ(host.last_error()["code"], 1167);
    EXPECT_EQ(host.text("receive_all"), strokes_answer({key_entry(1, 30)})) << "the stroke stayed queued";
}

TEST_F(HighRateTest, OnAStoppedContextTheyAnswerNeutralValues) {
    host.result("cancel");
    const json one = {{{"device", 1}, {"stroke", json::object()}}};
    EXPECT_EQ(host.text("receive_all", {{"limit", 5}}), strokes_answer({}));
    EXPECT_EQ(host.last_error()["code"], 995);
    EXPECT_EQ(host.text("send_all", {{"strokes", one}}), R"({"ok":true,"result":{"accepted":0}})");
    EXPECT_EQ(host.last_error()["code"], 995);
    EXPECT_EQ(host.text("exchange", {{"timeout", 100}}),
              R"({"ok":true,"result":{"accepted":0,"strokes":[]}})");
    EXPECT_EQ(host.last_error()["code"], 995);
    EXPECT_TRUE(machine.take_system().empty());
}

TEST(HighRateRefusals, RefusedArgumentsCreateNoContextAndSendNothing) {
    CaptureMachine machine;
    machine.add_keyboard(3, 30);
    JsonSession host;
    struct Failure {
        const char* operation;
        json arguments;
        const char* message;
    };
    const json good = {{"device", 1}, {"stroke", {{"code", 1}}}};
    const Failure refusals[] = {
        {"receive_all", {{"limit", 0}}, "Limit must be positive"},
        {"receive_all", {{"limit", 1025}}, "Integer out of range"},
        {"receive_all", {{"limit", -1}}, "Expected nonnegative integer"},
        {"send_all", json::object(), "[json.exception.out_of_range.403] key 'strokes' not found"},
        {"send_all", {{"strokes", json::array()}}, "Expected 1..1024 strokes"},
        {"send_all", {{"strokes", json::object()}}, "Expected 1..1024 strokes"},
        {"send_all", {{"strokes", json(1025, good)}}, "Expected 1..1024 strokes"},
        {"send_all", {{"strokes", {good, 5}}}, "Device is required"},
        {"send_all", {{"strokes", {good, {{"stroke", json::object()}}}}}, "Device is required"},
        {"send_all", {{"strokes", {{{"device", 21}, {"stroke", json::object()}}}}}, "Integer out of range"},
        {"send_all",
         {{"strokes", {{{"device", 0}, {"stroke", json::object()}}}}},
         "Invalid interception device"},
        {"send_all",
         {{"strokes", {good, {{"device", 1}}}}},
         "[json.exception.out_of_range.403] key 'stroke' not found"},
        {"send_all",
         {{"strokes", {good, good, {{"device", 1}, {"stroke", {{"code", -1}}}}}}},
         "Negative unsigned wire field"},
        {"send_all",
         {{"strokes", {good, {{"device", 11}, {"stroke", {{"code", 1}}}}}}},
         "Unknown wire field: code"},
        {"exchange", {{"timeout", 101}}, "Integer out of range"},
        {"exchange", {{"limit", 0}}, "Limit must be positive"},
        {"exchange", {{"strokes", json::object()}}, "Expected 0..1024 strokes"},
        {"exchange", {{"strokes", json(1025, good)}}, "Expected 0..1024 strokes"},
        {"exchange", {{"strokes", {good, {{"device", 1}, {"stroke", 1}}}}}, "Wire struct must be object"},
    };
    for (const Failure& refusal : refusals) {
        EXPECT_EQ(host.text(refusal.operation, refusal.arguments),
                  json({{"code", 87}, {"message", refusal.message}, {"ok", false}}).dump())
            << refusal.operation << " " << refusal.arguments.dump();
    }
    EXPECT_TRUE(driver_double::contexts().empty());
    EXPECT_TRUE(machine.take_system().empty());
    // Each of them creates the context on first use, as every context operation does.
    for (const char* operation : {"receive_all", "exchange"}) {
        EXPECT_EQ(host.call(operation, json::object()).value("ok", false), true);
        EXPECT_FALSE(driver_double::contexts().empty()) << operation;
        host.result("close");
    }
    EXPECT_EQ(host.text("send_all", {{"strokes", {good}}}), R"({"ok":true,"result":{"accepted":1}})");
    EXPECT_FALSE(driver_double::contexts().empty());
}

} // namespace
} // namespace quarrow::test
