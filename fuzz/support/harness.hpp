#pragma once
// What every fuzz target shares: a private simulated machine, the report of a finding, and a snapshot of
// everything the library can leave open (handles, registry keys, device information sets, threads).

#include "control_call/resources.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quarrow::fuzz {

// Prints the finding and aborts; libFuzzer then saves the input that led here as the reproducer.
[[noreturn]] void fail(const std::string& finding);

inline void require(bool condition, const char* finding) {
    if (!condition) {
        fail(finding);
    }
}

// With QUARROW_FUZZ_TRACE set, prints one line of what a target does, so that a reproducer can be read
// as the steps it takes.
void trace(std::string_view line);

// The input bytes as a C string literal, for reports.
std::string printable(std::string_view bytes);

// Gives the process a simulated machine of its own (a fresh folder named by QUARROW_SIM_MACHINE,
// removed at exit) unless the caller already chose one; a worker of libFuzzer's -fork or -jobs gets one
// of its own too. Call from LLVMFuzzerInitialize.
void use_private_machine();

// One request of the simulated machine's control call; a refusal or a malformed answer is a finding.
nlohmann::json control(const nlohmann::json& request);
// The same, answering the whole envelope, refusals included.
nlohmann::json control_answer(const nlohmann::json& request);

// What the process holds that the library could leave behind.
using control_call::Resources;
using control_call::resources_now;

// Waits a little for threads that are ending (a joined thread may still be listed for a moment), then
// fails unless everything is back at `baseline`.
void expect_resources(const Resources& baseline, std::string_view when);

} // namespace quarrow::fuzz
