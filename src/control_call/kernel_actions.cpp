// Control actions of the machine's kernel: injected faults and the time scale. The machine's "reset"
// clears both.

#include "control_call/actions.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/kernel.hpp"

#include <string>
#include <utility>

namespace control_call {
namespace {

// {"function": NAME, "error": N, "mode": "once" | "nth" | "always" (default "once"), "nth": N}: the
// simulated function fails with that error as the mode says; "reset" clears every fault.
Answer inject_fault(const nlohmann::json& request) {
    Result<std::string> function = read_string(request, "function");
    if (function.failed()) {
        return std::move(function.failure());
    }
    Result<std::uint64_t> error = read_unsigned(request, "error");
    if (error.failed()) {
        return std::move(error.failure());
    }
    if (error.value() > 0xFFFFFFFFull) {
        return invalid_parameter("error must be a 32-bit code");
    }
    Result<Repeat> repeat = read_repeat(request);
    if (repeat.failed()) {
        return std::move(repeat.failure());
    }
    const faults::Mode mode = repeat.value().always ? faults::Mode::always : faults::Mode::nth;
    faults::inject(function.value(), static_cast<DWORD>(error.value()), mode, repeat.value().nth);
    return nlohmann::json::object();
}

// {"scale": number in (0, 1]}: simulated time runs 1/scale times faster than real time.
Answer set_time_scale(const nlohmann::json& request) {
    const auto it = request.find("scale");
    if (it == request.end() || !it->is_number()) {
        return invalid_parameter("Expected number member scale");
    }
    // A number of any of the three kinds converts; nothing else reaches here.
    const double scale = it->get<double>();
    if (!(scale > 0.0 && scale <= 1.0)) {
        return invalid_parameter("scale must lie in (0, 1]");
    }
    kernel::set_time_scale(scale);
    return nlohmann::json::object();
}

} // namespace

void register_kernel_actions() {
    add_reset_hook(&kernel::reset);
    add_action("fault", &inject_fault);
    add_action("time_scale", &set_time_scale);
}

} // namespace control_call
