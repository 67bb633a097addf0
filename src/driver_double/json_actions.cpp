// The driver double's control actions, their member readers and the control call's envelope.
#include "driver_double/json_actions.hpp"

#include "codec/driver_records.hpp"
#include "codec/nul_refusal.hpp"
#include "codec/stroke_json.hpp"
#include "codec/valid_utf8.hpp"
#include "driver_double/scripting.hpp"
#include "errors/result.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace quarrow::driver_double::actions {
namespace {

namespace driver_double = quarrow::driver_double;
using nlohmann::json;
using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;

// The stroke codec's decoding, its refusals answered as control errors.
template <typename Stroke>
Stroke decode_stroke(const json& value, quarrow::Result<void> (*decode)(const json&, Stroke&)) {
    Stroke stroke{};
    if (const quarrow::Result<void> decoded = decode(value, stroke); decoded.failed()) {
        throw ControlError(decoded.failure().code, decoded.failure().text);
    }
    return stroke;
}

json add_device(const json& request) {
    driver_double::ListedDevice device;
    device.family = read_u32(request, "family");
    if (device.family != 1 && device.family != 2) {
        throw ControlError(87, "Member family must be 1 (keyboard) or 2 (mouse)");
    }
    device.source_id = read_u32(request, "source_id");
    device.instance_key = read_u32(request, "instance_key");
    if (request.contains("hardware_id")) {
        device.hardware_id = utf8_to_utf16(read_string(request, "hardware_id"));
    }
    driver_double::add_device(device);
    return json::object();
}

json remove_device(const json& request) {
    if (!driver_double::remove_device(read_u32(request, "source_id"), read_u32(request, "instance_key"))) {
        throw ControlError(1168, "The driver lists no such device");
    }
    return json::object();
}

json input(const json& request) {
    const std::uint32_t source_id = read_u32(request, "source_id");
    const bool keyboard = request.contains("keyboard");
    if (keyboard == request.contains("mouse")) {
        throw ControlError(87, "Expected exactly one of the members keyboard and mouse");
    }
    if (keyboard) {
        const KeyboardStroke stroke =
            decode_stroke(request.at("keyboard"), &quarrow::codec::keyboard_stroke_from_json);
        driver_double::produce_keyboard(quarrow::codec::keyboard_record(source_id, stroke));
    } else {
        const MouseStroke stroke =
            decode_stroke(request.at("mouse"), &quarrow::codec::mouse_stroke_from_json);
        driver_double::produce_mouse(quarrow::codec::mouse_record(source_id, stroke));
    }
    return json::object();
}

json system_input(const json&) {
    json records = json::array();
    for (const auto& entry : driver_double::take_system_log()) {
        if (entry.family == quarrow::driver::keyboard_family) {
            records.push_back({{"keyboard", quarrow::codec::keyboard_stroke_to_json(
                                                quarrow::codec::keyboard_stroke(entry.keyboard))},
                               {"source_id", entry.keyboard.source_id}});
        } else {
            records.push_back(
                {{"mouse", quarrow::codec::mouse_stroke_to_json(quarrow::codec::mouse_stroke(entry.mouse))},
                 {"source_id", entry.mouse.source_id}});
        }
    }
    return json{{"records", std::move(records)}};
}

json driver_state(const json& request) {
    if (request.contains("installed")) {
        driver_double::set_installed(read_bool(request, "installed", true));
    }
    if (request.contains("revoke")) {
        if (!read_bool(request, "revoke", false)) {
            throw ControlError(87, "Member revoke must be true");
        }
        driver_double::revoke();
    }
    return json::object();
}

// Answers are released with node_quarrow_json_free, so they come from the same allocator.
char* to_buffer(const json& answer) noexcept {
    try {
        const std::string text = answer.dump(-1, ' ', false, json::error_handler_t::strict);
        char* buffer = static_cast<char*>(std::malloc(text.size() + 1));
        if (buffer != nullptr) {
            std::memcpy(buffer, text.c_str(), text.size() + 1);
        }
        return buffer;
    } catch (...) {
        return nullptr;
    }
}

// A message may quote bytes of the request (the parser quotes the last bytes it read), which need not be
// UTF-8; the answer could not be written with them.
json failure(std::uint32_t code, const std::string& message) {
    return json{{"code", code}, {"message", quarrow::codec::valid_utf8(message)}, {"ok", false}};
}

} // namespace

const ActionTable& driver_actions() {
    static const ActionTable table = {
        {"add_device", &add_device},     {"remove_device", &remove_device}, {"input", &input},
        {"system_input", &system_input}, {"driver", &driver_state},
    };
    return table;
}

char* answer_request(const char* request, std::uint32_t length, const ActionTable& (*actions)()) noexcept {
    // Control requests change the whole machine, or at least its driver; one runs at a time. A process
    // has one control call, so one lock serves it.
    static std::mutex serial;
    try {
        const std::lock_guard lock(serial);
        const ActionTable& table = actions();
        if (request == nullptr || length == 0) {
            return to_buffer(failure(87, "Request must not be empty"));
        }
        const json parsed = json::parse(request, request + length, nullptr, true, false);
        if (std::string refusal = quarrow::codec::nul_refusal(request, length); !refusal.empty()) {
            return to_buffer(failure(87, refusal));
        }
        if (!parsed.is_object()) {
            return to_buffer(failure(87, "Request must be an object"));
        }
        const auto it = table.find(read_string(parsed, "action"));
        if (it == table.end()) {
            return to_buffer(failure(50, "Unknown action"));
        }
        return to_buffer(json{{"ok", true}, {"result", it->second(parsed)}});
    } catch (const ControlError& error) {
        return to_buffer(failure(error.code, error.what()));
    } catch (const json::exception& error) {
        return to_buffer(failure(87, error.what()));
    } catch (const std::exception& error) {
        return to_buffer(failure(31, error.what()));
    } catch (...) {
        return to_buffer(failure(31, "Native operation failed"));
    }
}

std::uint64_t read_unsigned(const json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_number_unsigned()) {
        throw ControlError(87, std::string("Expected nonnegative integer member ") + key);
    }
    return it->get<std::uint64_t>();
}

std::uint64_t read_unsigned(const json& request, const char* key, std::uint64_t fallback) {
    return request.contains(key) ? read_unsigned(request, key) : fallback;
}

bool read_bool(const json& request, const char* key, bool fallback) {
    const auto it = request.find(key);
    if (it == request.end()) {
        return fallback;
    }
    if (!it->is_boolean()) {
        throw ControlError(87, std::string("Expected boolean member ") + key);
    }
    return it->get<bool>();
}

std::string read_string(const json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) {
        throw ControlError(87, std::string("Expected string member ") + key);
    }
    return it->get<std::string>();
}

std::uint32_t read_u32(const json& request, const char* key) {
    const std::uint64_t value = read_unsigned(request, key);
    if (value > 0xFFFFFFFFull) {
        throw ControlError(87, std::string("Member out of range: ") + key);
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t read_u32(const json& request, const char* key, std::uint32_t fallback) {
    return request.contains(key) ? read_u32(request, key) : fallback;
}

wide_string utf8_to_utf16(std::string_view text) {
    wide_string wide;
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
            wide.push_back(static_cast<WCHAR>(0xD800 + (point >> 10)));
            wide.push_back(static_cast<WCHAR>(0xDC00 + (point & 0x3FF)));
        } else {
            wide.push_back(static_cast<WCHAR>(point));
        }
    }
    return wide;
}

} // namespace quarrow::driver_double::actions
