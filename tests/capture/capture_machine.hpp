#pragma once
// A machine for capture tests: the driver double as the machine's driver, devices and their input, the
// records that reached the system, a bridge session with JSON helpers, and the texts that the capture
// layer records.

#include "driver_double/scripting.hpp"
#include "support/driver_machine.hpp"
#include "support/json_call.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quarrow::test {

// What the capture layer records for a failure with this label (a failure's own text, or "Quarrow") and
// code: label, ": ", the US English system text exactly as written, " (Windows error N)".
std::string recorded_text(const std::string& label, DWORD code);

// The recorded text of a Windows failure raised with this message and code.
std::string recorded_windows_failure(const std::string& message, DWORD code);

// Runs one device setup pass, so that handles the system opens once for good on its first use
// (Wine's SetupAPI keeps a registry key open) are open before a test counts handles.
void open_system_handles_for_good();

// Polls `done` until it holds or `limit` passes; answers whether it held.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        Sleep(1);
    }
}

class CaptureMachine : public DriverMachine {
public:
    CaptureMachine();

    // One input record from a device.
    void key(std::uint32_t source_id, std::uint16_t code, std::uint16_t state = 0,
             std::uint32_t information = 0) const;
    void mouse(std::uint32_t source_id, std::int32_t x, std::int32_t y, std::uint16_t buttons = 0,
               std::uint16_t flags = 0, std::uint32_t information = 0) const;

    // Waits until the capture thread has queued or forwarded every record produced so far: the
    // simulated machine's "settle"; under Windows, the double's queues empty and its reads at rest.
    void settle() const;

    // The records that reached the system since the last call, oldest first.
    std::vector<driver_double::SystemRecord> take_system() const;
    // Waits until at least `count` records reached the system since the last take, and takes them.
    std::vector<driver_double::SystemRecord> take_system(std::size_t count) const;
};

// A bridge session whose requests and responses are JSON values.
class JsonSession {
public:
    // The parsed response; a null response fails the test.
    nlohmann::json call(const nlohmann::json& request) const;
    nlohmann::json call(const std::string& operation, const nlohmann::json& arguments) const;
    // The response text exactly.
    std::string text(const std::string& operation,
                     const nlohmann::json& arguments = nlohmann::json::object()) const;
    // The "result" of a success response; anything else fails the test.
    nlohmann::json result(const std::string& operation,
                          const nlohmann::json& arguments = nlohmann::json::object()) const;
    // {"code","message"} of the thread's last capture-layer outcome.
    nlohmann::json last_error() const;

    std::uint64_t id() const noexcept { return session_.id(); }
    std::uint32_t close() { return session_.close(); }

private:
    OpenSession session_;
};

} // namespace quarrow::test
