// Control actions of the machine's kernel: injected faults and the time scale. The machine's "reset"
// clears both.

#include "control_call/actions.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/kernel.hpp"

namespace control_call {
namespace {

// {"function": NAME, "error": N, "mode": "once" | "nth" | "always" (default "once"), "nth": N}: the
// simulated function fails with that error as the mode says; "reset" clears every fault.
nlohmann::json inject_fault(const nlohmann::json& request) {
    const std::string function = read_string(request, "function");
    const std::uint64_t error = read_unsigned(request, "error");
    if (error > 0xFFFFFFFFull) {
        throw ControlError(87, "error must be a 32-bit code");
    }
    const Repeat repeat = read_repeat(request);
    const faults::Mode mode = repeat.always ? faults::Mode::always : faults::Mode::nth;
    faults::inject(function, static_cast<DWORD>(error), mode, repeat.nth);
    return nlohmann::json::object();
}

// {"scale": number in (0, 1]}: simulated time runs 1/scale times faster than real time.
nlohmann::json set_time_scale(const nlohmann::json& request) {
    const auto it = request.find("scale");
    if (it == request.end() || !it->is_number()) {
        throw ControlError(87, "Expected number member scale");
    }
    const double scale = it->get<double>();
    if (!(scale > 0.0 && scale <= 1.0)) {
        throw ControlError(87, "scale must lie in (0, 1]");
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
