// Nothing is lost: under a mixed random stream from several keyboards and mice, with filters changing
// meanwhile, every record that the devices produced is, exactly once, either received by the host or
// delivered to the system.

#include "capture_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

namespace quarrow::test {
namespace {

using nlohmann::json;

constexpr std::uint32_t record_count = 20000;
constexpr std::uint32_t sources[] = {1, 2, 3, 4}; // keyboards 1 and 2, mice 3 and 4

bool is_keyboard_source(std::uint32_t source) {
    return source <= 2;
}

// What a record carries follows from its serial number, which travels as its extra information.
std::uint16_t code_of(std::uint32_t serial) {
    return static_cast<std::uint16_t>(serial % 97 + 1);
}

TEST(Stream, EveryRecordIsReceivedOrDeliveredExactlyOnce) {
    CaptureMachine machine;
    for (const std::uint32_t source : sources) {
        if (is_keyboard_source(source)) {
            machine.add_keyboard(source, source * 10);
        } else {
            machine.add_mouse(source, source * 10);
        }
    }
    JsonSession host;
    host.result("set_filter", {{"kind", "all"}, {"filter", 0x0001}});

    std::atomic<bool> produced{false};
    std::atomic<std::uint32_t> taken{0};
    std::thread producer([&] {
        std::mt19937 random(12345);
        for (std::uint32_t serial = 0; serial < record_count; ++serial) {
            const std::uint32_t source = sources[random() % 4];
            if (is_keyboard_source(source)) {
                machine.key(source, code_of(serial), static_cast<std::uint16_t>(random() % 4), serial);
            } else {
                const auto buttons = static_cast<std::uint16_t>(1u << (random() % 4));
                const auto dx = static_cast<std::int32_t>(random() % 3) - 1;
                machine.mouse(source, dx, code_of(serial), random() % 2 == 0 ? buttons : 0, 0, serial);
            }
            // Paced by the host: never more than 4,000 strokes in flight, far from the 8,192 that would
            // end capture.
            if (serial % 250 == 0) {
                // Signed: once the host has caught up, taken and delivered together reach serial + 1.
                const auto in_flight = [&] {
                    return static_cast<std::int64_t>(serial) + 1 - static_cast<std::int64_t>(taken.load()) -
                           static_cast<std::int64_t>(driver_double::system_log_size());
                };
                while (in_flight() > 4000) {
                    Sleep(1);
                }
            }
        }
        produced = true;
    });

    // Serial -> how often the host received it, by device.
    std::map<std::uint32_t, int> received;
    std::map<int, std::uint32_t> last_serial_of_device;
    bool in_order = true;
    std::mt19937 random(777);
    const char* kinds[] = {"keyboard", "mouse", "all"};
    const std::uint16_t filters[] = {0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x1000, 0x1001, 0x0006, 0xFFFF};
    auto take = [&](int device) {
        const json strokes = host.result("receive", {{"device", device}, {"limit", 1024}})["strokes"];
        for (const json& stroke : strokes) {
            const auto serial = stroke["information"].get<std::uint32_t>();
            ++received[serial];
            ++taken;
            const bool keyboard = device <= 10;
            EXPECT_EQ(keyboard ? stroke["code"].get<std::uint16_t>() : stroke["y"].get<std::uint16_t>(),
                      code_of(serial));
            const auto previous = last_serial_of_device.find(device);
            if (previous != last_serial_of_device.end() && previous->second >= serial) {
                in_order = false;
            }
            last_serial_of_device[device] = serial;
        }
        return strokes.size();
    };
    std::uint32_t rounds = 0;
    while (!produced.load()) {
        const int device = host.result("wait", {{"timeout", 5}})["device"].get<int>();
        if (device != 0) {
            take(device);
        }
        if (++rounds % 7 == 0) {
            host.result("set_filter", {{"kind", kinds[random() % 3]}, {"filter", filters[random() % 9]}});
        }
    }
    producer.join();
    machine.settle();
    for (;;) {
        const int device = host.result("wait", {{"timeout", 0}})["device"].get<int>();
        if (device == 0) {
            break;
        }
        take(device);
    }
    EXPECT_EQ(host.last_error()["code"], 0) << "capture never stopped";
    EXPECT_EQ(host.close(), 0U);

    std::map<std::uint32_t, int> delivered;
    for (const auto& record : machine.take_system()) {
        ++delivered[record.family == driver::keyboard_family ? record.keyboard.extra_information
                                                             : record.mouse.extra_information];
    }
    std::uint32_t lost = 0;
    std::uint32_t twice = 0;
    auto times = [](const std::map<std::uint32_t, int>& seen, std::uint32_t serial) {
        const auto found = seen.find(serial);
        return found == seen.end() ? 0 : found->second;
    };
    for (std::uint32_t serial = 0; serial < record_count; ++serial) {
        const int seen = times(received, serial) + times(delivered, serial);
        lost += seen == 0 ? 1 : 0;
        twice += seen > 1 ? 1 : 0;
    }
    EXPECT_EQ(lost, 0U);
    EXPECT_EQ(twice, 0U);
    EXPECT_TRUE(in_order) << "a device's strokes arrive in the order they were produced";
    EXPECT_GT(received.size(), 0U);
    EXPECT_GT(delivered.size(), 0U);
    EXPECT_EQ(received.size() + delivered.size(), record_count);
}

} // namespace
} // namespace quarrow::test
