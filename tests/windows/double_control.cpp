// The control call of the testing DLL: the driver double's actions under the name and in the envelope of
// the Linux library's control call, so that a host's simulator code runs unchanged on both. On Windows
// the machine itself is real (registry, security, Plug and Play), so only the driver's actions exist:
// "reset", "add_device", "remove_device", "input", "settle", "system_input" and "driver". One more,
// "exceptions", counts the C++ exceptions raised in the process, so that a host's test can tell whether
// its calls took a path that throws.

#include "codec/sdk_error.hpp"
#include "codec/stroke_json.hpp"
#include "driver_double/control.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace double_driver = quarrow::driver_double;
using nlohmann::json;
using quarrow::codec::KeyboardStroke;
using quarrow::codec::MouseStroke;
using quarrow::driver::KeyboardInputRecord;
using quarrow::driver::MouseInputRecord;

// A refused control request, answered as {"code":N,"message":"...","ok":false}.
struct ControlError : std::runtime_error {
    ControlError(std::uint32_t error_code, const std::string& message)
        : std::runtime_error(message), code(error_code) {}
    std::uint32_t code;
};

std::uint64_t read_unsigned(const json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_number_unsigned()) {
        throw ControlError(87, std::string("Expected nonnegative integer member ") + key);
    }
    return it->get<std::uint64_t>();
}

std::uint32_t read_u32(const json& request, const char* key) {
    const std::uint64_t value = read_unsigned(request, key);
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        throw ControlError(87, std::string("Member out of range: ") + key);
    }
    return static_cast<std::uint32_t>(value);
}

bool read_bool(const json& request, const char* key) {
    const auto it = request.find(key);
    if (it == request.end() || !it->is_boolean()) {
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

// UTF-8, already validated by the parser, as UTF-16.
wide_string to_utf16(const std::string& text) {
    if (text.empty()) {
        return wide_string();
    }
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                          static_cast<int>(text.size()), nullptr, 0);
    wide_string wide(static_cast<std::size_t>(units > 0 ? units : 0), WCHAR{0});
    if (units <= 0 || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                          static_cast<int>(text.size()), wide.data(), units) != units) {
        throw ControlError(87, "Invalid UTF-8 string");
    }
    return wide;
}

template <typename Stroke> Stroke decode_stroke(const json& value, void (*decode)(const json&, Stroke&)) {
    Stroke stroke{};
    try {
        decode(value, stroke);
    } catch (const quarrow::SdkError& error) {
        throw ControlError(error.code(), error.what());
    }
    return stroke;
}

json reset(const json&) {
    double_driver::reset();
    return json::object();
}

json add_device(const json& request) {
    double_driver::ListedDevice device;
    device.family = read_u32(request, "family");
    if (device.family != 1 && device.family != 2) {
        throw ControlError(87, "Member family must be 1 (keyboard) or 2 (mouse)");
    }
    device.source_id = read_u32(request, "source_id");
    device.instance_key = read_u32(request, "instance_key");
    if (request.contains("hardware_id")) {
        device.hardware_id = to_utf16(read_string(request, "hardware_id"));
    }
    double_driver::add_device(device);
    return json::object();
}

json remove_device(const json& request) {
    if (!double_driver::remove_device(read_u32(request, "source_id"), read_u32(request, "instance_key"))) {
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
        KeyboardInputRecord record{};
        record.source_id = source_id;
        record.make_code = stroke.code;
        record.flags = stroke.state;
        record.extra_information = stroke.information;
        double_driver::produce_keyboard(record);
    } else {
        const MouseStroke stroke =
            decode_stroke(request.at("mouse"), &quarrow::codec::mouse_stroke_from_json);
        MouseInputRecord record{};
        record.source_id = source_id;
        record.flags = stroke.flags;
        record.button_flags = stroke.state;
        record.button_data = static_cast<std::uint16_t>(stroke.rolling);
        record.last_x = stroke.x;
        record.last_y = stroke.y;
        record.extra_information = stroke.information;
        double_driver::produce_mouse(record);
    }
    return json::object();
}

json system_input(const json&) {
    json records = json::array();
    for (const auto& entry : double_driver::take_system_log()) {
        if (entry.family == quarrow::driver::keyboard_family) {
            const KeyboardInputRecord& record = entry.keyboard;
            const KeyboardStroke stroke{record.make_code, record.flags, record.extra_information};
            records.push_back({{"keyboard", quarrow::codec::keyboard_stroke_to_json(stroke)},
                               {"source_id", record.source_id}});
        } else {
            const MouseInputRecord& record = entry.mouse;
            const MouseStroke stroke{
                record.button_flags, record.flags,  static_cast<std::int16_t>(record.button_data),
                record.last_x,       record.last_y, record.extra_information};
            records.push_back(
                {{"mouse", quarrow::codec::mouse_stroke_to_json(stroke)}, {"source_id", record.source_id}});
        }
    }
    return json{{"records", std::move(records)}};
}

json driver_state(const json& request) {
    if (request.contains("installed")) {
        double_driver::set_installed(read_bool(request, "installed"));
    }
    if (request.contains("revoke")) {
        if (!read_bool(request, "revoke")) {
            throw ControlError(87, "Member revoke must be true");
        }
        double_driver::revoke();
    }
    return json::object();
}

// Whether every live context's queues are empty and its reads are the ones counted in `reads`.
bool quiet(std::map<HANDLE, std::uint64_t>& reads) {
    bool unchanged = true;
    std::map<HANDLE, std::uint64_t> now;
    for (const double_driver::ContextView& view : double_driver::contexts()) {
        if (view.keyboard_queued != 0 || view.mouse_queued != 0) {
            unchanged = false;
        }
        now[view.device] = view.reads_completed;
    }
    unchanged = unchanged && now == reads;
    reads = std::move(now);
    return unchanged;
}

// {"timeout": ms (default 1000)}: {"settled": true} once the driver's queues are empty and no capture
// thread has read anything for a quiet period, false when the timeout passes first. Windows shows no
// test which thread waits on which event, so a capture thread's dispatch of its last read is taken as
// done after the quiet period: a batch takes microseconds to dispatch, the period is milliseconds.
json settle(const json& request) {
    constexpr auto quiet_period = std::chrono::milliseconds(5);
    const std::uint64_t timeout = request.contains("timeout") ? read_unsigned(request, "timeout") : 1000;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeout);
    std::map<HANDLE, std::uint64_t> reads;
    bool no_context = double_driver::contexts().empty();
    quiet(reads);
    auto quiet_since = std::chrono::steady_clock::now();
    for (;;) {
        if (no_context && double_driver::contexts().empty()) {
            return json{{"settled", true}};
        }
        no_context = false;
        const auto now = std::chrono::steady_clock::now();
        if (!quiet(reads)) {
            quiet_since = now;
        } else if (now - quiet_since >= quiet_period) {
            return json{{"settled", true}};
        }
        if (now >= deadline) {
            return json{{"settled", false}};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The code with which the compiler's runtime raises a C++ exception through the system's dispatcher.
constexpr DWORD cxx_exception_code = 0x20474343;

std::atomic<std::uint64_t> cxx_exceptions_raised{0};

// Sees every exception raised in the process before any frame does, and lets it go on.
LONG WINAPI count_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == cxx_exception_code) {
        cxx_exceptions_raised.fetch_add(1, std::memory_order_relaxed);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// {}: {"raised": N}, the C++ exceptions raised since the DLL was loaded, on every thread.
json exceptions(const json&) {
    return json{{"raised", cxx_exceptions_raised.load(std::memory_order_relaxed)}};
}

// The handler stays installed for the DLL's life; a host that unloads the DLL ends the count with it.
struct ExceptionCounter {
    ExceptionCounter() : handler(AddVectoredExceptionHandler(1, &count_exception)) {}
    ~ExceptionCounter() {
        if (handler != nullptr) {
            RemoveVectoredExceptionHandler(handler);
        }
    }
    ExceptionCounter(const ExceptionCounter&) = delete;
    ExceptionCounter& operator=(const ExceptionCounter&) = delete;
    PVOID handler;
};

const ExceptionCounter counter_at_load;

using Action = json (*)(const json&);

const std::map<std::string, Action>& actions() {
    static const std::map<std::string, Action> table = {
        {"reset", &reset},   {"add_device", &add_device},     {"remove_device", &remove_device},
        {"input", &input},   {"system_input", &system_input}, {"driver", &driver_state},
        {"settle", &settle}, {"exceptions", &exceptions},
    };
    return table;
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

json failure(std::uint32_t code, const std::string& message) {
    return json{{"code", code}, {"message", message}, {"ok", false}};
}

} // namespace

extern "C" char* quarrow_sim_control(const char* request, std::uint32_t length) {
    // Control requests change the whole driver; one runs at a time.
    static std::mutex serial;
    try {
        const std::lock_guard lock(serial);
        if (request == nullptr || length == 0) {
            return to_buffer(failure(87, "Request must not be empty"));
        }
        const json parsed = json::parse(request, request + length, nullptr, true, false);
        if (!parsed.is_object()) {
            return to_buffer(failure(87, "Request must be an object"));
        }
        const auto it = actions().find(read_string(parsed, "action"));
        if (it == actions().end()) {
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
