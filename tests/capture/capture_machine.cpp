#include "capture_machine.hpp"

#include "platform/windows_error.hpp"
#include "setup/pass.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#if !defined(_WIN32)
#include "support/sim_machine.hpp"
#endif

namespace quarrow::test {

std::string recorded_text(const std::string& label, DWORD code) {
    char buffer[1024] = {};
    (void)FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer, nullptr);
    return label + ": " + buffer + " (Windows error " + std::to_string(code) + ")";
}

std::string recorded_windows_failure(const std::string& message, DWORD code) {
    return recorded_text(windows_failure_text(message, code), code);
}

void open_system_handles_for_good() {
    (void)setup::initialize_all_devices();
}

CaptureMachine::CaptureMachine() {
#if !defined(_WIN32)
    reset_machine();
#endif
}

void CaptureMachine::key(std::uint32_t source_id, std::uint16_t code, std::uint16_t state,
                         std::uint32_t information) const {
    driver_double::produce_keyboard(keyboard_record(source_id, code, state, information));
}

void CaptureMachine::mouse(std::uint32_t source_id, std::int32_t x, std::int32_t y, std::uint16_t buttons,
                           std::uint16_t flags, std::uint32_t information) const {
    driver::MouseInputRecord record = mouse_record(source_id, x, y, buttons, information);
    record.flags = flags;
    driver_double::produce_mouse(record);
}

void CaptureMachine::settle() const {
#if !defined(_WIN32)
    const nlohmann::json answer = sim_control({{"action", "settle"}, {"timeout", 20000}});
    ASSERT_EQ(answer, (nlohmann::json{{"ok", true}, {"result", {{"settled", true}}}}));
#else
    // Without the simulated kernel nobody can see the capture thread wait: the queues must be empty
    // and the reads must stay unchanged for a while.
    std::vector<std::uint64_t> reads;
    int quiet = 0;
    const bool settled = eventually([&] {
        std::vector<std::uint64_t> now;
        bool empty = true;
        for (const auto& context : driver_double::contexts()) {
            now.push_back(context.reads_completed);
            empty = empty && context.keyboard_queued == 0 && context.mouse_queued == 0;
        }
        quiet = empty && now == reads ? quiet + 1 : 0;
        reads = now;
        if (quiet < 20) {
            Sleep(2);
        }
        return quiet >= 20;
    });
    ASSERT_TRUE(settled);
#endif
}

std::vector<driver_double::SystemRecord> CaptureMachine::take_system() const {
    return driver_double::take_system_log();
}

std::vector<driver_double::SystemRecord> CaptureMachine::take_system(std::size_t count) const {
    std::vector<driver_double::SystemRecord> taken;
    const bool arrived = eventually([&] {
        for (auto& record : driver_double::take_system_log()) {
            taken.push_back(record);
        }
        return taken.size() >= count;
    });
    EXPECT_TRUE(arrived) << "only " << taken.size() << " of " << count << " records reached the system";
    return taken;
}

nlohmann::json JsonSession::call(const nlohmann::json& request) const {
    const auto response = session_.call(request.dump());
    if (!response) {
        ADD_FAILURE() << "null response to " << request.dump();
        return nlohmann::json();
    }
    return nlohmann::json::parse(*response);
}

nlohmann::json JsonSession::call(const std::string& operation, const nlohmann::json& arguments) const {
    return call(nlohmann::json{{"operation", operation}, {"arguments", arguments}});
}

std::string JsonSession::text(const std::string& operation, const nlohmann::json& arguments) const {
    const auto response =
        session_.call(nlohmann::json{{"operation", operation}, {"arguments", arguments}}.dump());
    return response.value_or("<null>");
}

nlohmann::json JsonSession::result(const std::string& operation, const nlohmann::json& arguments) const {
    const nlohmann::json response = call(operation, arguments);
    EXPECT_EQ(response.value("ok", false), true)
        << operation << " " << arguments.dump() << " -> " << response.dump();
    return response.value("result", nlohmann::json());
}

nlohmann::json JsonSession::last_error() const {
    return result("last_error");
}

} // namespace quarrow::test
