#include "sim/control/actions.hpp"
#include "sim/kernel/utf8.hpp"

#include <rezozaviverAdadARA.h>

#include <algorithm>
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
    register_pnp_actions();
    register_driver_script_actions();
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

void add_action(const std::string& name, Action action) {
    registry().actions[name] = action;
}
void add_reset_hook(void (*hook)()) {
    registry().reset_hooks.push_back(hook);
}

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

void check_members(const nlohmann::json& object, std::initializer_list<std::string_view> known,
                   const char* where) {
    for (const auto& [key, value] : object.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            throw ControlError(87, std::string("Unknown member of ") + where + ": " + key);
        }
    }
}

std::uint32_t read_u32(const nlohmann::json& request, const char* key) {
    const std::uint64_t value = read_unsigned(request, key);
    if (value > 0xFFFFFFFFull) {
        throw ControlError(87, std::string("Member out of range: ") + key);
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t read_u32(const nlohmann::json& request, const char* key, std::uint32_t fallback) {
    return request.contains(key) ? read_u32(request, key) : fallback;
}

std::vector<std::string> read_string_list(const nlohmann::json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_array()) {
        throw ControlError(87, std::string("Expected array of strings member ") + key);
    }
    std::vector<std::string> texts;
    for (const nlohmann::json& element : *it) {
        if (!element.is_string()) {
            throw ControlError(87, std::string("Expected array of strings member ") + key);
        }
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

Repeat read_repeat(const nlohmann::json& request) {
    const std::string mode = request.contains("mode") ? read_string(request, "mode") : "once";
    if (mode != "once" && mode != "nth" && mode != "always") {
        throw ControlError(87, "mode must be \"once\", \"nth\" or \"always\"");
    }
    if (request.contains("nth") && mode != "nth") {
        throw ControlError(87, "Member nth needs mode \"nth\"");
    }
    const std::uint64_t nth = read_unsigned(request, "nth", 1);
    if (nth == 0 || nth > 0xFFFFFFFFull) {
        throw ControlError(87, "nth must be a positive 32-bit count");
    }
    return Repeat{mode == "always", static_cast<unsigned>(nth)};
}

std::u16string utf8_to_utf16(const std::string& text) {
    std::u16string wide;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t point = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        }
        i += length;
        if (point >= 0x10000) {
            point -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(point));
        }
    }
    return wide;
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
