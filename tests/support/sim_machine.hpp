#pragma once
// Test helpers for the machine the tests run on: the simulated machine's control call (Linux) and a
// count of the process's open handles (both platforms).

#include <cstddef>

#if !defined(_WIN32)
#include <nlohmann/json.hpp>
#endif

namespace quarrow::test {

#if !defined(_WIN32)
// Sends `request` through quarrow_sim_control and answers the parsed envelope.
nlohmann::json sim_control(const nlohmann::json& request);

// The "reset" action; a refusal fails the test.
void reset_machine();
#endif

// Handles this process holds now: the simulator's count, or GetProcessHandleCount on Windows.
std::size_t open_handles();

// Fails the test at scope end when the process then holds more handles than when the scope began.
class HandleLeakCheck {
public:
    HandleLeakCheck();
    HandleLeakCheck(const HandleLeakCheck&) = delete;
    HandleLeakCheck& operator=(const HandleLeakCheck&) = delete;
    ~HandleLeakCheck();

private:
    std::size_t before_;
};

} // namespace quarrow::test
