// The driver double's control actions, their member readers and the control call's envelope.
#include "driver_double/json_actions.hpp"

#include "codec/driver_records.hpp"
#include "codec/json_parse.hpp"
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

// The stroke codec's decoding of the member `key`, which the request holds.
template <typename Stroke>
Result<Stroke> decode_stroke(const json& request, const char* key,
                             Result<void> (*decode)(const json&, Stroke&)) {
    Stroke stroke{};
    if (Result<void> decoded = decode(*request.find(key), stroke); decoded.failed()) {
        return std::move(decoded.failure());
    }
    return stroke;
}

Answer add_device(const json& request) {
    driver_double::ListedDevice device;
    Result<std::uint32_t> family = read_u32(request, "family");
    if (family.failed()) {
        return std::move(family.failure());
    }
    if (family.value() != 1 && family.value() != 2) {
        return invalid_parameter("Member family must be 1 (keyboard) or 2 (mouse)");
    }
    device.family = family.value();
    Result<std::uint32_t> source_id = read_u32(request, "source_id");
    if (source_id.failed()) {
        return std::move(source_id.failure());
    }
    device.source_id = source_id.value();
    Result<std::uint32_t> instance_key = read_u32(request, "instance_key");
    if (instance_key.failed()) {
        return std::move(instance_key.failure());
    }
    device.instance_key = instance_key.value();
    if (request.contains("hardware_id")) {
        Result<std::string> hardware_id = read_string(request, "hardware_id");
        if (hardware_id.failed()) {
            return std::move(hardware_id.failure());
        }
        device.hardware_id = utf8_to_utf16(hardware_id.value());
    }
    driver_double::add_device(device);
    return json::object();
}

Answer remove_device(const json& request) {
    // Of two members missing, the instance key is the one named.
    Result<std::uint32_t> instance_key = read_u32(request, "instance_key");
    if (instance_key.failed()) {
        return std::move(instance_key.failure());
    }
    Result<std::uint32_t> source_id = read_u32(request, "source_id");
    if (source_id.failed()) {
        return std::move(source_id.failure());
    }
    if (!driver_double::remove_device(source_id.value(), instance_key.value())) {
        return refusal(1168, "The driver lists no such device"); // ERROR_NOT_FOUND
    }
    return json::object();
}

Answer input(const json& request) {
    Result<std::uint32_t> source_id = read_u32(request, "source_id");
    if (source_id.failed()) {
        return std::move(source_id.failure());
    }
    const bool keyboard = request.contains("keyboard");
    if (keyboard == request.contains("mouse")) {
        return invalid_parameter("Expected exactly one of the members keyboard and mouse");
    }
    if (keyboard) {
        Result<KeyboardStroke> stroke =
            decode_stroke(request, "keyboard", &quarrow::codec::keyboard_stroke_from_json);
        if (stroke.failed()) {
            return std::move(stroke.failure());
        }
        driver_double::produce_keyboard(quarrow::codec::keyboard_record(source_id.value(), stroke.value()));
    } else {
        Result<MouseStroke> stroke = decode_stroke(request, "mouse", &quarrow::codec::mouse_stroke_from_json);
        if (stroke.failed()) {
            return std::move(stroke.failure());
        }
        driver_double::produce_mouse(quarrow::codec::mouse_record(source_id.value(), stroke.value()));
    }
    return json::object();
}

Answer system_input(const json&) {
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

Answer driver_state(const json& request) {
    if (request.contains("installed")) {
        Result<bool> installed = read_bool(request, "installed", true);
        if (installed.failed()) {
            return std::move(installed.failure());
        }
        driver_double::set_installed(installed.value());
    }
    if (request.contains("revoke")) {
        Result<bool> revoke = read_bool(request, "revoke", false);
        if (revoke.failed()) {
            return std::move(revoke.failure());
        }
        if (!revoke.value()) {
            return invalid_parameter("Member revoke must be true");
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

json failure(const Failure& refused) {
    return failure(refused.code, refused.text);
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
        Result<quarrow::codec::ParsedJson> parsed = quarrow::codec::parse_json(request, length);
        if (parsed.failed()) {
            return to_buffer(failure(parsed.failure()));
        }
        if (std::string refused = quarrow::codec::nul_refusal(request, length); !refused.empty()) {
            return to_buffer(failure(87, refused));
        }
        const json& parsed_request = parsed.value().root();
        if (!parsed_request.is_object()) {
            return to_buffer(failure(87, "Request must be an object"));
        }
        Result<std::string> action = read_string(parsed_request, "action");
        if (action.failed()) {
            return to_buffer(failure(action.failure()));
        }
        const auto it = table.find(action.value());
        if (it == table.end()) {
            return to_buffer(failure(50, "Unknown action"));
        }
        Answer answer = it->second(parsed_request);
        if (answer.failed()) {
            return to_buffer(failure(answer.failure()));
        }
        return to_buffer(json{{"ok", true}, {"result", std::move(answer.value())}});
    } catch (const std::exception& error) {
        // A lack of memory: the only exception left on this path.
        return to_buffer(failure(31, error.what()));
    } catch (...) {
        return to_buffer(failure(31, "Native operation failed"));
    }
}

Result<std::uint64_t> read_unsigned(const json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_number_unsigned()) {
        return invalid_parameter(std::string("Expected nonnegative integer member ") + key);
    }
    return *it->get_ptr<const json::number_unsigned_t*>();
}

Result<std::uint64_t> read_unsigned(const json& request, const char* key, std::uint64_t fallback) {
    if (!request.contains(key)) {
        return fallback;
    }
    return read_unsigned(request, key);
}

Result<bool> read_bool(const json& request, const char* key, bool fallback) {
    const auto it = request.find(key);
    if (it == request.end()) {
        return fallback;
    }
    if (!it->is_boolean()) {
        return invalid_parameter(std::string("Expected boolean member ") + key);
    }
    return *it->get_ptr<const json::boolean_t*>();
}

Result<std::string> read_string(const json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_string()) {
        return invalid_parameter(std::string("Expected string member ") + key);
    }
    return *it->get_ptr<const json::string_t*>();
}

Result<std::uint32_t> read_u32(const json& request, const char* key) {
    Result<std::uint64_t> value = read_unsigned(request, key);
    if (value.failed()) {
        return std::move(value.failure());
    }
    if (value.value() > 0xFFFFFFFFull) {
        return invalid_parameter(std::string("Member out of range: ") + key);
    }
    return static_cast<std::uint32_t>(value.value());
}

Result<std::uint32_t> read_u32(const json& request, const char* key, std::uint32_t fallback) {
    if (!request.contains(key)) {
        return fallback;
    }
    return read_u32(request, key);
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
