// The machine's control call: the registry of every part's actions, the machine-wide "reset" and the
// machine's own member readers. The envelope is the one the Windows testing DLL's control call uses too.
#include "control_call/actions.hpp"
#include "sim/kernel/utf8.hpp"

#include <rezozaviverAdadARA.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace control_call {
namespace {

using quarrow::driver_double::actions::ActionTable;

struct Registry {
    ActionTable actions;
    std::vector<void (*)()> reset_hooks;
};

Registry& action_registry() {
    static Registry instance;
    return instance;
}

Answer reset_machine(const nlohmann::json&) {
    for (auto* hook : action_registry().reset_hooks) {
        hook();
    }
    return nlohmann::json::object();
}

void register_all() {
    add_action("reset", &reset_machine);
    register_kernel_actions();
    register_machine_actions();
    register_driver_actions();
    register_capture_actions();
    register_pnp_actions();
    register_driver_script_actions();
    register_desktop_actions();
}

// The registry, filled before the first request is answered.
const ActionTable& registered_actions() {
    static std::once_flag registered;
    std::call_once(registered, register_all);
    return action_registry().actions;
}

} // namespace

void add_action(const std::string& name, Action action) {
    action_registry().actions[name] = action;
}
void add_reset_hook(void (*hook)()) {
    action_registry().reset_hooks.push_back(hook);
}

Result<void> check_members(const nlohmann::json& object, std::initializer_list<std::string_view> known,
                           const char* where) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            return invalid_parameter(std::string("Unknown member of ") + where + ": " + key);
        }
    }
    return {};
}

Result<std::vector<std::string>> read_string_list(const nlohmann::json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_array()) {
        return invalid_parameter(std::string("Expected array of strings member ") + key);
    }
    std::vector<std::string> texts;
    for (const nlohmann::json& element : *it) {
        if (!element.is_string()) {
            return invalid_parameter(std::string("Expected array of strings member ") + key);
        }
        texts.push_back(*element.get_ptr<const nlohmann::json::string_t*>());
    }
    return texts;
}

Result<Repeat> read_repeat(const nlohmann::json& request) {
    std::string mode = "once";
    if (request.contains("mode")) {
        Result<std::string> named = read_string(request, "mode");
        if (named.failed()) {
            return std::move(named.failure());
        }
        mode = std::move(named.value());
    }
    if (mode != "once" && mode != "nth" && mode != "always") {
        return invalid_parameter("mode must be \"once\", \"nth\" or \"always\"");
    }
    if (request.contains("nth") && mode != "nth") {
        return invalid_parameter("Member nth needs mode \"nth\"");
    }
    Result<std::uint64_t> nth = read_unsigned(request, "nth", 1);
    if (nth.failed()) {
        return std::move(nth.failure());
    }
    if (nth.value() == 0 || nth.value() > 0xFFFFFFFFull) {
        return invalid_parameter("nth must be a positive 32-bit count");
    }
    return Repeat{mode == "always", static_cast<unsigned>(nth.value())};
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string narrow;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t point = text[i];
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            point = 0x10000 + ((point - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (point >= 0xD800 && point < 0xE000) {
            // A lone surrogate has no UTF-8 form: the replacement character stands for it.
            point = 0xFFFD;
        }
        kernel::append_utf8(narrow, point);
    }
    return narrow;
}

} // namespace control_call

extern "C" char* quarrow_sim_control(const char* request, uint32_t length) {
    return quarrow::driver_double::actions::answer_request(request, length,
                                                           &control_call::registered_actions);
}
