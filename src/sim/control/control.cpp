#include "sim/control/actions.hpp"

#include <rezozaviverAdadARA.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace sim::control {
namespace {

struct Registry {
    std::map<std::string, Action> actions;
    std::vector<void (*)()> reset_hooks;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

nlohmann::json reset_machine(const nlohmann::json&) {
    for (auto* hook : registry().reset_hooks) {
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
}

// Answers are released with node_quarrow_json_free, so they come from the same allocator.
char* to_buffer(const nlohmann::json& answer) noexcept {
    try {
        const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
        if (buffer != nullptr) {
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        }
        return buffer;
    } catch (...) {
        return nullptr;
    }
}

nlohmann::json failure(std::uint32_t code, const std::string& message) {
    return nlohmann::json{{"code", code}, {"message", message}, {"ok", false}};
}

} // namespace

void add_action(const std::string& name, Action action) { registry().actions[name] = action; }
void add_reset_hook(void (*hook)()) { registry().reset_hooks.push_back(hook); }

std::uint64_t read_unsigned(const nlohmann::json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_number_unsigned()) {
        throw ControlError(87, std::string("Expected nonnegative integer member ") + key);
    }
    return it->get<std::uint64_t>();
}

std::uint64_t read_unsigned(const nlohmann::json& request, const char* key, std::uint64_t fallback) {
    return request.contains(key) ? read_unsigned(request, key) : fallback;
}

bool read_bool(const nlohmann::json& request, const char* key, bool fallback) {
    const auto it = request.find(key);
    if (it == request.end()) {
        return fallback;
    }
    if (!it->is_boolean()) {
        throw ControlError(87, std::string("Expected boolean member ") + key);
    }
    return it->get<bool>();
}

std::string read_string(const nlohmann::json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) {
        throw ControlError(87, std::string("Expected string member ") + key);
    }
    return it->get<std::string>();
}

} // namespace sim::control

extern "C" char* quarrow_sim_control(const char* request, uint32_t length) {
    using namespace sim::control;
    static std::once_flag registered;
    // Control requests change the whole machine; one runs at a time.
    static std::mutex serial;
    try {
        std::call_once(registered, register_all);
        std::lock_guard lock(serial);
        if (request == nullptr || length == 0) {
            return to_buffer(failure(87, "Request must not be empty"));
        }
        const nlohmann::json parsed = nlohmann::json::parse(request, request + length, nullptr, true, false);
        if (!parsed.is_object()) {
            return to_buffer(failure(87, "Request must be an object"));
        }
        const std::string name = read_string(parsed, "action");
        const auto it = registry().actions.find(name);
        if (it == registry().actions.end()) {
            return to_buffer(failure(50, "Unknown action"));
        }
        return to_buffer(nlohmann::json{{"ok", true}, {"result", it->second(parsed)}});
    } catch (const ControlError& error) {
        return to_buffer(failure(error.code, error.what()));
    } catch (const nlohmann::json::exception& error) {
        return to_buffer(failure(87, error.what()));
    } catch (const std::exception& error) {
        return to_buffer(failure(31, error.what()));
    } catch (...) {
        return to_buffer(failure(31, "Native operation failed"));
    }
}
