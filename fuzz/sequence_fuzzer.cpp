// Structured sequences of what a host and a machine do to the library: JSON operations on the session,
// devices that come and go, device input, injected failures of simulated functions, scripted driver
// failures and malformed driver replies, driver removal and revocation, losing administrator rights,
// Plug and Play keyboards and mice with filters and mapper packages for the setup pass, the pending
// restart mark, sessions closed and reopened. Every answer is a well-formed
// envelope; afterwards closing never hangs, nothing is left open (handles, registry keys, device sets,
// threads), and on the restored machine a fresh session's "initialize" succeeds.

#include "support/envelope.hpp"
#include "support/harness.hpp"

#include "sim/core/faults.hpp"

#include <rezozaviverAdadARA.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace quarrow::fuzz;
using nlohmann::json;

constexpr int largest_sequence = 48;

// Every simulated function that checks for an injected failure, but CloseHandle: a handle whose close
// failed stays open for the life of the process (the machine-wide capture marker among them), which would
// spoil every later input of the run.
constexpr std::array<const char*, 48> simulated_functions{"AllocateAndInitializeSid",
                                                          "CheckTokenMembership",
                                                          "CompareStringOrdinal",
                                                          "CreateEventW",
                                                          "CreateFileW",
                                                          "CreateMutexW",
                                                          "DeviceIoControl",
                                                          "FormatMessageA",
                                                          "FormatMessageW",
                                                          "FreeSid",
                                                          "GetModuleHandleW",
                                                          "GetProcAddress",
                                                          "MultiByteToWideChar",
                                                          "RegCloseKey",
                                                          "RegCreateKeyExW",
                                                          "RegDeleteKeyExW",
                                                          "RegDeleteValueW",
                                                          "RegGetValueW",
                                                          "RegOpenKeyExW",
                                                          "RegQueryValueExW",
                                                          "RegSetValueExW",
                                                          "ReleaseMutex",
                                                          "ResetEvent",
                                                          "SetEvent",
                                                          "WaitForMultipleObjects",
                                                          "WaitForSingleObject",
                                                          "WideCharToMultiByte",
                                                          "CM_Get_DevNode_Status",
                                                          "DiInstallDevice",
                                                          "HidD_FreePreparsedData",
                                                          "HidD_GetPreparsedData",
                                                          "HidP_GetCaps",
                                                          "SetupDiBuildDriverInfoList",
                                                          "SetupDiCreateDeviceInfoList",
                                                          "SetupDiDestroyDeviceInfoList",
                                                          "SetupDiDestroyDriverInfoList",
                                                          "SetupDiEnumDeviceInfo",
                                                          "SetupDiEnumDeviceInterfaces",
                                                          "SetupDiEnumDriverInfoW",
                                                          "SetupDiGetClassDevsW",
                                                          "SetupDiGetClassRegistryPropertyW",
                                                          "SetupDiGetDeviceInstallParamsW",
                                                          "SetupDiGetDeviceInstanceIdW",
                                                          "SetupDiGetDeviceInterfaceDetailW",
                                                          "SetupDiGetDeviceRegistryPropertyW",
                                                          "SetupDiOpenClassRegKeyExW",
                                                          "SetupDiOpenDeviceInfoW",
                                                          "SetupDiSetDeviceInstallParamsW"};

// Functions that release something: a failure injected there may rightly leave that one thing open.
bool releases(std::string_view function) {
    return function == "FreeSid" || function == "RegCloseKey" || function == "HidD_FreePreparsedData" ||
           function == "SetupDiDestroyDeviceInfoList" || function == "SetupDiDestroyDriverInfoList" ||
           function == "ReleaseMutex";
}

constexpr std::array<std::uint32_t, 12> errors{2, 5, 6, 8, 13, 21, 31, 87, 122, 170, 1167, 1460};

constexpr std::array<const char*, 5> hardware_ids{
    "", "HID\\VID_046D&PID_C31C&REV_6400", "HID\\VID_045E&PID_0040\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80",
    "ACPI\\PNP0303", "HID\\VID_1234&PID_5678&MI_01&Col02"};

class Sequence {
public:
    explicit Sequence(FuzzedDataProvider& input) : input_(input) {}

    void run() {
        open();
        for (int step = 0; step < largest_sequence && input_.remaining_bytes() > 0; ++step) {
            one_step();
        }
        if (open_) {
            trace("node_quarrow_json_close");
            require(node_quarrow_json_close(session_) == 0, "node_quarrow_json_close failed");
        }
    }

    bool release_failed() const { return release_failed_; }

private:
    void open() {
        require(node_quarrow_json_open(&session_) == 0, "node_quarrow_json_open failed");
        open_ = true;
    }

    // One operation through the exported call; answers its checked envelope.
    Envelope call(const std::string& operation, json arguments) {
        const std::string request =
            json{{"operation", operation}, {"arguments", std::move(arguments)}}.dump();
        char* answer =
            node_quarrow_json_call(session_, request.data(), static_cast<std::uint32_t>(request.size()));
        if (answer == nullptr) {
            fail("null answer\n  request: " + request);
        }
        trace("call " + request + " -> " + answer);
        Envelope envelope = check_envelope(answer, request);
        node_quarrow_json_free(answer);
        if (!open_) {
            expect_failure(envelope, 6, "Closed or stale session", request);
        }
        return envelope;
    }

    int device() { return input_.ConsumeIntegralInRange<int>(-1, 21); }
    int valid_device() { return input_.ConsumeIntegralInRange<int>(1, 20); }
    std::uint32_t source_id() { return input_.ConsumeIntegralInRange<std::uint32_t>(1, 6); }

    json keyboard_stroke() {
        return json{{"code", input_.ConsumeIntegral<std::uint16_t>()},
                    {"state", input_.ConsumeIntegral<std::uint16_t>()},
                    {"information", input_.ConsumeIntegral<std::uint32_t>()}};
    }

    json mouse_stroke() {
        return json{{"state", input_.ConsumeIntegral<std::uint16_t>()},
                    {"flags", input_.ConsumeIntegral<std::uint16_t>()},
                    {"rolling", input_.ConsumeIntegral<std::int16_t>()},
                    {"x", input_.ConsumeIntegral<std::int32_t>()},
                    {"y", input_.ConsumeIntegral<std::int32_t>()},
                    {"information", input_.ConsumeIntegral<std::uint32_t>()}};
    }

    json stroke_for(int number) { return number >= 11 ? mouse_stroke() : keyboard_stroke(); }

    // "mode" (and "nth") of a fault or a driver script.
    void add_mode(json& request) {
        switch (input_.ConsumeIntegralInRange(0, 2)) {
        case 0:
            request["mode"] = "once";
            break;
        case 1:
            request["mode"] = "nth";
            request["nth"] = input_.ConsumeIntegralInRange(1, 12);
            break;
        default:
            request["mode"] = "always";
            break;
        }
    }

    void inject_fault() {
        const char* function = input_.PickValueInArray(simulated_functions);
        json request{{"action", "fault"}, {"function", function}, {"error", input_.PickValueInArray(errors)}};
        add_mode(request);
        release_failed_ = release_failed_ || releases(function);
        control(request);
    }

    const char* device_class() { return input_.ConsumeBool() ? "keyboard" : "mouse"; }

    json filter_names() {
        static constexpr std::array<const char*, 5> names{"kbdclass", "mouclass", "Quarrow",
                                                          "QuarrowKeyboardMouse", "QuarrowGamepadController"};
        json list = json::array();
        const int count = input_.ConsumeIntegralInRange(0, 2);
        for (int i = 0; i < count; ++i) {
            list.push_back(input_.PickValueInArray(names));
        }
        return list;
    }

    // A keyboard or mouse of the Plug and Play machine, most often a HID device that fits the mapper.
    void add_pnp_device() {
        static constexpr std::array<const char*, 4> services{"kbdhid", "mouhid", "i8042prt",
                                                             "QuarrowKeyboardMouse"};
        const std::string number = std::to_string(input_.ConsumeIntegralInRange(1, 4));
        json request{{"action", "pnp_device"},
                     {"class", device_class()},
                     {"instance_id", "HID\\VID_1209&PID_000" + number + "&MI_00\\7&2A8D3C1&0&000" + number},
                     {"hardware_ids", json::array({"HID\\VID_1209&PID_000" + number + "&MI_00"})},
                     {"service", input_.PickValueInArray(services)},
                     {"present", input_.ConsumeIntegralInRange(0, 7) != 0}};
        if (input_.ConsumeBool()) {
            request["upper_filters"] = filter_names();
        }
        switch (input_.ConsumeIntegralInRange(0, 4)) {
        case 0:
            break; // no HID interface
        case 1:
            request["hid"] = json{{"usage_page", 12}};
            break;
        case 2:
            request["hid"] = json{{"present", false}};
            break;
        default:
            request["hid"] = json::object();
            break;
        }
        control_answer(request);
    }

    void add_driver_package() {
        json request{{"action", "driver_package"}, {"class", device_class()}};
        if (input_.ConsumeBool()) {
            request["need_restart"] = true;
        }
        if (input_.ConsumeIntegralInRange(0, 3) == 0) {
            request["install_error"] = input_.PickValueInArray(errors);
        }
        control(request);
    }

    void script_driver() {
        static constexpr std::array<const char*, 10> requests{
            "interface_version", "capabilities", "create_context", "device_snapshot", "device_details",
            "read_keyboard",     "read_mouse",   "send_keyboard",  "send_mouse",      "open"};
        json request;
        switch (input_.ConsumeIntegralInRange(0, 2)) {
        case 0:
            request = json{{"action", "driver_fault"},
                           {"request", input_.PickValueInArray(requests)},
                           {"error", input_.PickValueInArray(errors)}};
            break;
        case 1: {
            // Any bytes as the reply of any request but the open, with any byte count now and then.
            request = json{
                {"action", "driver_reply"},
                {"request", requests[input_.ConsumeIntegralInRange<std::size_t>(0, requests.size() - 2)]},
                {"bytes", input_.ConsumeBytes<std::uint8_t>(input_.ConsumeIntegralInRange(0, 96))}};
            if (input_.ConsumeIntegralInRange(0, 3) == 0) {
                request["returned"] = input_.ConsumeIntegralInRange<std::uint32_t>(0, 100000);
            }
            break;
        }
        default: {
            static constexpr std::array<std::uint32_t, 4> statuses{0, 0x80000011u, 0xC000009Du, 0xC0000001u};
            request = json{{"action", "driver_send"},
                           {"request", input_.ConsumeBool() ? "send_keyboard" : "send_mouse"},
                           {"accepted", input_.ConsumeIntegralInRange<std::uint32_t>(0, 300)},
                           {"status", input_.PickValueInArray(statuses)}};
            break;
        }
        }
        add_mode(request);
        control(request);
    }

    void check_wait(const Envelope& answer) {
        if (answer.ok) {
            const json& number = answer.value["result"].at("device");
            require(number.is_number_integer() && number.get<int>() >= 0 && number.get<int>() <= 20,
                    "\"wait\" answered a device outside 0..20");
        }
    }

    void check_receive(const Envelope& answer, int number, int limit) {
        if (!answer.ok) {
            return;
        }
        const json& result = answer.value["result"];
        require(result.at("device") == number, "\"receive\" answered another device");
        const json& strokes = result.at("strokes");
        require(strokes.is_array() && strokes.size() <= static_cast<std::size_t>(limit),
                "\"receive\" answered more strokes than the limit");
        for (const json& stroke : strokes) {
            require(stroke.size() == (number >= 11 ? 6u : 3u),
                    "\"receive\" answered a stroke of the other kind");
        }
    }

    // Stroke entries {"device","stroke"} of devices 1 to 20, at least `fewest`.
    json entries(int fewest) {
        json list = json::array();
        const int count = input_.ConsumeIntegralInRange(fewest, 4);
        for (int i = 0; i < count; ++i) {
            const int number = valid_device();
            list.push_back({{"device", number}, {"stroke", stroke_for(number)}});
        }
        return list;
    }

    void check_accepted(const Envelope& answer, std::size_t count) {
        if (answer.ok) {
            const json& accepted = answer.value["result"].at("accepted");
            require(accepted.is_number_integer() && accepted.get<std::int64_t>() >= 0 &&
                        accepted.get<std::uint64_t>() <= count,
                    "a send accepted more strokes than it was given");
        }
    }

    void check_strokes_of_all(const Envelope& answer, int limit) {
        if (!answer.ok) {
            return;
        }
        const json& strokes = answer.value["result"].at("strokes");
        require(strokes.is_array() && strokes.size() <= static_cast<std::size_t>(limit),
                "more strokes of all devices than the limit");
        for (const json& entry : strokes) {
            const int number = entry.at("device").get<int>();
            require(number >= 1 && number <= 20 && entry.at("stroke").size() == (number >= 11 ? 6u : 3u),
                    "a stroke entry of no device, or of the other kind");
        }
    }

    void one_step() {
        switch (input_.ConsumeIntegralInRange(0, 36)) {
        case 0: {
            const std::uint32_t family = input_.ConsumeIntegralInRange<std::uint32_t>(1, 2);
            control_answer({{"action", "add_device"},
                            {"family", family},
                            {"source_id", source_id()},
                            {"instance_key", input_.ConsumeIntegralInRange<std::uint32_t>(1, 3)},
                            {"hardware_id", input_.PickValueInArray(hardware_ids)}});
            break;
        }
        case 1:
            control_answer({{"action", "remove_device"},
                            {"source_id", source_id()},
                            {"instance_key", input_.ConsumeIntegralInRange<std::uint32_t>(1, 3)}});
            break;
        case 2:
        case 3:
            if (input_.ConsumeBool()) {
                control({{"action", "input"}, {"source_id", source_id()}, {"keyboard", keyboard_stroke()}});
            } else {
                control({{"action", "input"}, {"source_id", source_id()}, {"mouse", mouse_stroke()}});
            }
            break;
        case 4:
            control({{"action", "settle"}, {"timeout", 20}});
            break;
        case 5:
            control({{"action", "system_input"}});
            break;
        case 6:
            inject_fault();
            break;
        case 7:
            control({{"action", "driver"}, {"installed", input_.ConsumeBool()}});
            break;
        case 8:
            control({{"action", "driver"}, {"revoke", true}});
            break;
        case 9:
            control({{"action", "admin"}, {"admin", input_.ConsumeBool()}});
            break;
        case 10:
            if (open_) {
                trace("node_quarrow_json_close");
                require(node_quarrow_json_close(session_) == 0, "node_quarrow_json_close failed");
                open_ = false;
            } else {
                trace("node_quarrow_json_open");
                open();
            }
            break;
        case 11:
            call("initialize", json::object());
            break;
        case 12:
            call("close", json::object());
            break;
        case 13:
            call("get_precedence", {{"device", device()}});
            break;
        case 14:
            call("set_precedence",
                 {{"device", device()}, {"precedence", input_.ConsumeIntegral<std::int32_t>()}});
            break;
        case 15:
            call("get_filter", {{"device", device()}});
            break;
        case 16: {
            static constexpr std::array<const char*, 4> kinds{"keyboard", "mouse", "all", "none"};
            call("set_filter", {{"kind", input_.PickValueInArray(kinds)},
                                {"filter", input_.ConsumeIntegralInRange<std::uint32_t>(0, 65535)}});
            break;
        }
        case 17:
        case 18:
            check_wait(call("wait", {{"timeout", input_.ConsumeIntegralInRange(0, 2)}}));
            break;
        case 19:
        case 20: {
            const int number = valid_device();
            const int limit = input_.ConsumeIntegralInRange(1, 8);
            check_receive(call("receive", {{"device", number}, {"limit", limit}}), number, limit);
            break;
        }
        case 21: {
            const int number = valid_device();
            json strokes = json::array();
            const int count = input_.ConsumeIntegralInRange(1, 4);
            for (int i = 0; i < count; ++i) {
                strokes.push_back(stroke_for(number));
            }
            const Envelope answer = call("send", {{"device", number}, {"strokes", strokes}});
            if (answer.ok) {
                const json& accepted = answer.value["result"].at("accepted");
                require(accepted.get<int>() >= 0 && accepted.get<int>() <= count,
                        "\"send\" accepted more strokes than it was given");
            }
            break;
        }
        case 22:
            call("hardware_id", {{"device", device()}});
            break;
        case 23:
            call("cancel", json::object());
            break;
        case 24:
            call("installed", json::object());
            break;
        case 25: {
            const Envelope answer = call("last_error", json::object());
            if (answer.ok) {
                const json& result = answer.value["result"];
                require(result.size() == 2 && result.at("code").is_number_unsigned() &&
                            result.at("message").is_string(),
                        "\"last_error\" answered another shape");
            }
            break;
        }
        case 27:
        case 28:
            add_pnp_device();
            break;
        case 29: {
            json request{{"action", "class_filters"}, {"class", device_class()}, {"upper", filter_names()}};
            if (input_.ConsumeBool()) {
                request["lower"] = filter_names();
            }
            control(request);
            break;
        }
        case 30:
            add_driver_package();
            break;
        case 31:
            if (input_.ConsumeBool()) {
                control({{"action", "restart_windows"}});
            } else if (input_.ConsumeBool()) {
                control({{"action", "restart_mark"},
                         {"value", input_.ConsumeIntegralInRange<std::uint32_t>(0, 2)}});
            } else {
                control({{"action", "restart_mark"}, {"present", false}});
            }
            break;
        case 32:
        case 33:
            script_driver();
            break;
        case 34: {
            const int limit = input_.ConsumeIntegralInRange(1, 8);
            check_strokes_of_all(call("receive_all", {{"limit", limit}}), limit);
            break;
        }
        case 35: {
            const json strokes = entries(1);
            check_accepted(call("send_all", {{"strokes", strokes}}), strokes.size());
            break;
        }
        case 36: {
            const json strokes = entries(0);
            const int limit = input_.ConsumeIntegralInRange(1, 8);
            const Envelope answer = call(
                "exchange",
                {{"strokes", strokes}, {"timeout", input_.ConsumeIntegralInRange(0, 2)}, {"limit", limit}});
            check_accepted(answer, strokes.size());
            check_strokes_of_all(answer, limit);
            break;
        }
        default: {
            const int number = device();
            call("check_stroke", {{"device", number}, {"stroke", stroke_for(number)}});
            break;
        }
        }
    }

    FuzzedDataProvider& input_;
    std::uint64_t session_ = 0;
    bool open_ = false;
    bool release_failed_ = false;
};

// On the restored machine, with one keyboard, a fresh session creates its context.
void expect_fresh_initialize() {
    control({{"action", "add_device"}, {"family", 1}, {"source_id", 1}, {"instance_key", 1}});
    std::uint64_t session = 0;
    require(node_quarrow_json_open(&session) == 0, "node_quarrow_json_open failed after the sequence");
    const std::string request = R"({"operation":"initialize"})";
    char* answer =
        node_quarrow_json_call(session, request.data(), static_cast<std::uint32_t>(request.size()));
    require(answer != nullptr, "null answer to a fresh \"initialize\"");
    const Envelope envelope = check_envelope(answer, request);
    node_quarrow_json_free(answer);
    if (!envelope.ok) {
        fail("a fresh \"initialize\" failed after the sequence: " + envelope.value.dump());
    }
    require(node_quarrow_json_close(session) == 0, "node_quarrow_json_close failed after the sequence");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    use_private_machine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    control({{"action", "reset"}});
    // Waits of the machine pass a hundred times faster than real time.
    control({{"action", "time_scale"}, {"scale", 0.01}});
    const Resources before = resources_now();
    FuzzedDataProvider input(data, size);
    Sequence sequence(input);
    sequence.run();

    // The machine restored: no injected failure left, the driver back, an administrator caller.
    sim::faults::clear();
    control({{"action", "reset"}});
    if (!sequence.release_failed()) {
        expect_resources(before, "after the sequence");
    }
    const Resources after = control_call::resources_after(before);
    expect_fresh_initialize();
    control({{"action", "reset"}});
    expect_resources(after, "after a fresh session");
    return 0;
}
