#include "support/harness.hpp"

#include "support/envelope.hpp"

#include "sim/core/private_machine.hpp"

#include <rezozaviverAdadARA.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

namespace quarrow::fuzz {
namespace {

std::filesystem::path& machine_folder() {
    static std::filesystem::path folder;
    return folder;
}

void remove_machine_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(machine_folder(), ignored);
}

} // namespace

void fail(const std::string& finding) {
    std::fprintf(stderr, "\n==== fuzz finding: %s\n", finding.c_str());
    std::fflush(stderr);
    std::abort();
}

void trace(std::string_view line) {
    static const bool tracing = std::getenv("QUARROW_FUZZ_TRACE") != nullptr;
    if (tracing) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }
}

std::string printable(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

void use_private_machine() {
    // A machine that a fuzzer made is named with the process that made it: libFuzzer's -fork and -jobs
    // start their workers from a process that already made one, and workers sharing a machine would
    // meet each other's capture. A machine the caller chose is kept.
    constexpr const char* owner_variable = "QUARROW_FUZZ_MACHINE_OWNER";
    const std::string self = std::to_string(::getpid());
    const char* const owner = std::getenv(owner_variable);
    if (std::getenv("QUARROW_SIM_MACHINE") != nullptr && (owner == nullptr || self == owner)) {
        return;
    }
    try {
        machine_folder() = sim::make_private_machine("fuzz");
    } catch (const std::system_error&) {
        fail("cannot create the private machine's folder");
    }
    ::setenv(owner_variable, self.c_str(), 1);
    std::atexit(&remove_machine_folder);
}

nlohmann::json control_answer(const nlohmann::json& request) {
    const std::string text = request.dump();
    const std::unique_ptr<char, void (*)(char*)> answer(
        quarrow_sim_control(text.data(), static_cast<uint32_t>(text.size())), &node_quarrow_json_free);
    if (!answer) {
        fail("the control call answered null for " + text);
    }
    trace("control " + text + " -> " + answer.get());
    return check_envelope(answer.get(), text).value;
}

nlohmann::json control(const nlohmann::json& request) {
    const nlohmann::json answer = control_answer(request);
    if (answer.at("ok") != true) {
        fail("the control call refused " + request.dump() + ": " + answer.dump());
    }
    return answer.at("result");
}

void expect_resources(const Resources& baseline, std::string_view when) {
    const Resources now = control_call::resources_after(baseline);
    if (now.exceeds(baseline)) {
        fail(std::string(when) + ": left behind; now " + now.describe() + "; before " + baseline.describe());
    }
}

} // namespace quarrow::fuzz
