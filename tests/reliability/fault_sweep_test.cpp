// The fault sweep: a host's scenario (creating a context, a whole capture round, a setup pass that
// associates devices) is run once to learn which simulated functions and which driver requests it
// reaches and how often, and then once for every point: the n-th call of one function, or the n-th
// request of one control code, fails. At every point the host must get well-formed answers and a last
// error with a code and its text, nothing may stay open or running afterwards, the capture marker must be
// free, and a fault must never vanish: either the host learns of it, or its documented effect shows, or
// it struck a cleanup step that has nobody to tell.

#include "driver/driver_operations.hpp"
#include "driver/protocol.hpp"
#include "driver_double/driver_double.hpp"
#include "driver_double/scripting.hpp"
#include "resources.hpp"
#include "sim/core/faults.hpp"
#include "sim/kernel/handles.hpp"
#include "sim/setupapi/machine.hpp"
#include "support/json_call.hpp"
#include "support/setup_machine.hpp"
#include "support/sim_machine.hpp"
#include "watchdog.hpp"

#include <rezozaviverAdadARA.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quarrow::test {
namespace {

using nlohmann::json;

// The error every injected fault fails with: a code the library never chooses itself, so that finding it
// in an answer shows that the fault's own code came through.
constexpr DWORD injected_error = 1117; // ERROR_IO_DEVICE

// ---- Driver requests that fail on purpose -------------------------------------------------------------

// The driver client's table, wrapped around the driver double: counts the driver's opens and the requests
// of each control code, and fails the n-th of one of them.
struct DriverFaults {
    std::mutex mutex;
    std::map<std::string, unsigned, std::less<>> counts; // "driver open" or the control code in hex
    std::string target;
    unsigned nth = 0;
    bool fired = false;
    // False when the driver double's own script fails the request: the table only counts.
    bool injecting = true;

    // Counts one call; true when this one must fail.
    bool take(const std::string& point) {
        const std::lock_guard lock(mutex);
        const unsigned count = ++counts[point];
        if (injecting && !fired && point == target && count == nth) {
            fired = true;
            return true;
        }
        return false;
    }
    void arm(std::string point, unsigned n, bool inject = true) {
        const std::lock_guard lock(mutex);
        counts.clear();
        target = std::move(point);
        nth = n;
        fired = false;
        injecting = inject;
    }
    std::map<std::string, unsigned, std::less<>> snapshot() {
        const std::lock_guard lock(mutex);
        return counts;
    }
    bool has_fired() {
        const std::lock_guard lock(mutex);
        if (!injecting) {
            const auto it = counts.find(target);
            return it != counts.end() && it->second >= nth;
        }
        return fired;
    }
};

DriverFaults& driver_faults() {
    static DriverFaults faults;
    return faults;
}

// The name by which the control call's "driver_fault" knows a driver request.
std::string request_name(const std::string& point) {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"driver open", "open"},
        {"IOCTL_GET_INTERFACE_VERSION", "interface_version"},
        {"IOCTL_GET_CAPABILITIES", "capabilities"},
        {"IOCTL_CREATE_CONTEXT", "create_context"},
        {"IOCTL_GET_DEVICE_SNAPSHOT", "device_snapshot"},
        {"IOCTL_GET_DEVICE_DETAILS", "device_details"},
        {"IOCTL_READ_KEYBOARD", "read_keyboard"},
        {"IOCTL_READ_MOUSE", "read_mouse"},
        {"IOCTL_SEND_KEYBOARD", "send_keyboard"},
        {"IOCTL_SEND_MOUSE", "send_mouse"},
    };
    const auto it = names.find(point);
    return it != names.end() ? it->second : point;
}

std::string control_point(DWORD code) {
    static const std::map<DWORD, std::string> names = {
        {driver::IOCTL_GET_INTERFACE_VERSION, "IOCTL_GET_INTERFACE_VERSION"},
        {driver::IOCTL_GET_CAPABILITIES, "IOCTL_GET_CAPABILITIES"},
        {driver::IOCTL_CREATE_CONTEXT, "IOCTL_CREATE_CONTEXT"},
        {driver::IOCTL_GET_DEVICE_SNAPSHOT, "IOCTL_GET_DEVICE_SNAPSHOT"},
        {driver::IOCTL_GET_DEVICE_DETAILS, "IOCTL_GET_DEVICE_DETAILS"},
        {driver::IOCTL_READ_KEYBOARD, "IOCTL_READ_KEYBOARD"},
        {driver::IOCTL_READ_MOUSE, "IOCTL_READ_MOUSE"},
        {driver::IOCTL_SEND_KEYBOARD, "IOCTL_SEND_KEYBOARD"},
        {driver::IOCTL_SEND_MOUSE, "IOCTL_SEND_MOUSE"},
    };
    const auto it = names.find(code);
    return it != names.end() ? it->second : "control code " + std::to_string(code);
}

HANDLE WINAPI failing_create_file(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES attributes,
                                  DWORD disposition, DWORD flags, HANDLE template_file) {
    if (driver_faults().take("driver open")) {
        SetLastError(injected_error);
        return INVALID_HANDLE_VALUE;
    }
    return driver_double::operations().create_file(name, access, share, attributes, disposition, flags,
                                                   template_file);
}

BOOL WINAPI failing_device_io_control(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                      DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped) {
    if (driver_faults().take(control_point(code))) {
        SetLastError(injected_error);
        return FALSE;
    }
    return driver_double::operations().device_io_control(device, code, in, in_size, out, out_size, returned,
                                                         overlapped);
}

BOOL WINAPI counted_close_handle(HANDLE handle) {
    return driver_double::operations().close_handle(handle);
}

// ---- Scenarios -----------------------------------------------------------------------------------------

struct Step {
    std::string name;
    // Runs the step for the open session and answers what the host got back (a response text, "null").
    std::function<std::string(std::uint64_t session)> run;
    // A step of the library whose answers and last error the host reads; harness steps only make input.
    bool library = true;
    // Why a fault that strikes this step may end in success with nothing to tell: empty for the steps
    // that must tell.
    std::string cleanup;
    // Why a fault here may end in success while its effect shows in the machine's outcome.
    std::string absorbed;
};

struct Scenario {
    std::string name;
    std::function<void(SetupMachine&)> build;
    std::vector<Step> steps;
    // What the machine looks like afterwards, beside the answers: a fault's documented effect shows here.
    std::function<json(SetupMachine&)> outcome;
    // Whether the scenario reaches the driver at all (a pass that asks for a restart never does).
    bool reaches_driver = true;
    // Whether the machine is built and the faults are injected through the simulated machine's control
    // call, as a host's script does, rather than in the process.
    bool through_exports = false;
};

std::string call_text(std::uint64_t session, const json& request) {
    const auto response = json_call(session, request.dump());
    return response ? *response : std::string("null");
}

Step operation(const std::string& name, json arguments = json::object(), std::string cleanup = {},
               std::string absorbed = {}) {
    const json request = {{"operation", name}, {"arguments", std::move(arguments)}};
    return Step{name, [request](std::uint64_t session) { return call_text(session, request); }, true,
                std::move(cleanup), std::move(absorbed)};
}

constexpr const char* teardown_reason =
    "teardown releases what it can and answers {}; a key or set whose release fails has nobody to be "
    "reported to (the leak check allows exactly that one), and the teardown's second stop signals a "
    "capture that has already ended";

Step close_step() {
    return operation("close", json::object(), teardown_reason);
}

// The host closes its session: node_quarrow_json_close's code is all it gets.
Step close_session_step() {
    return Step{"close session",
                [](std::uint64_t session) {
                    return json{{"code", node_quarrow_json_close(session)}}.dump();
                },
                false,
                teardown_reason,
                {}};
}

// A device produces input and the capture thread takes it: the harness's own step.
Step input_step() {
    return Step{"input",
                [](std::uint64_t) {
                    driver_double::produce_keyboard(keyboard_record(1, 30, 0));
                    driver_double::produce_keyboard(keyboard_record(1, 30, 1));
                    driver_double::produce_mouse(mouse_record(11, 5, -3));
                    return sim_control({{"action", "settle"}, {"timeout", 3000}}).dump();
                },
                false,
                {},
                {}};
}

// The capture thread reaches its wait for input (or has stopped): what happens on the thread after a
// context's creation shows in the next operation, not at a race with it.
Step settle_step() {
    return Step{"settle",
                [](std::uint64_t) {
                    return sim_control({{"action", "settle"}, {"timeout", 3000}}).dump();
                },
                false,
                {},
                {}};
}

const wide_string keyboard_hardware_id = WIDE("HID\\VID_1209&PID_0001&MI_00");
const wide_string mouse_hardware_id = WIDE("HID\\VID_1209&PID_0002&MI_01");

constexpr const char* uninspected_reason =
    "a device whose HID collection cannot be inspected, or that changed while examined, keeps its "
    "system driver with a note in the setup report; the pass goes on";

// Two HID devices that the mapper serves once associated, and the driver listing a keyboard and a mouse.
void capture_machine(SetupMachine& machine) {
    machine.hid_keyboard();
    machine.hid_mouse();
    machine.add_mapper(DeviceKind::keyboard);
    machine.add_mapper(DeviceKind::mouse);
    machine.driver().add_keyboard(1, 100, keyboard_hardware_id);
    machine.driver().add_mouse(11, 200, mouse_hardware_id);
}

// Services of the machine's devices and the pending-restart mark, and what reached the system.
json machine_outcome(SetupMachine&) {
    // Devnodes are never reused in a process, so the devices are taken in tree order by their IDs.
    json services = json::object();
    const json tree = sim_control({{"action", "pnp_devices"}});
    for (const json& device : tree["result"]["devices"]) {
        services[device["instance_id"].get<std::string>()] = device.value("service", json());
    }
    const auto mark = restart_mark_value();
    return json{{"services", services},
                {"restart_mark", mark ? static_cast<int>(*mark) : -1},
                {"installations", sim::setupapi::installations().size()},
                {"system_records", driver_double::system_log_size()}};
}

// One action of the simulated machine's control call; a refusal fails the test.
void control(const json& request) {
    const json answer = sim_control(request);
    if (!answer.value("ok", false)) {
        ADD_FAILURE() << request.dump() << " answered " << answer.dump();
    }
}

// The capture machine as a host's script builds it through the control call.
void scripted_machine(SetupMachine&) {
    control({{"action", "reset"}});
    control({{"action", "pnp_device"},
             {"class", "keyboard"},
             {"instance_id", "HID\\VID_1209&PID_0001&MI_00\\7&2A8D3C1&0&0001"},
             {"hardware_ids", {"HID\\VID_1209&PID_0001&MI_00&REV_0100", "HID\\VID_1209&PID_0001&MI_00"}},
             {"service", "kbdhid"},
             {"hid", json::object()}});
    control({{"action", "pnp_device"},
             {"class", "mouse"},
             {"instance_id", "HID\\VID_1209&PID_0002&MI_01\\7&2A8D3C1&0&0002"},
             {"hardware_ids", {"HID\\VID_1209&PID_0002&MI_01"}},
             {"service", "mouhid"},
             {"upper_filters", {"mouflt"}},
             {"hid", json::object()}});
    control({{"action", "class_filters"}, {"class", "keyboard"}, {"upper", {"kbdclass"}}});
    control({{"action", "driver_package"}, {"class", "keyboard"}});
    control({{"action", "driver_package"}, {"class", "mouse"}});
    control({{"action", "add_device"},
             {"family", 1},
             {"source_id", 1},
             {"instance_key", 100},
             {"hardware_id", "HID\\VID_1209&PID_0001&MI_00"}});
    control({{"action", "add_device"},
             {"family", 2},
             {"source_id", 11},
             {"instance_key", 200},
             {"hardware_id", "HID\\VID_1209&PID_0002&MI_01"}});
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> list;
        list.push_back(
            Scenario{"initialize",
                     &capture_machine,
                     {operation("initialize", json::object(), {}, uninspected_reason), settle_step(),
                      operation("get_filter", {{"device", 1}}), close_step(), close_session_step()},
                     &machine_outcome});
        list.push_back(Scenario{
            "capture_round",
            &capture_machine,
            {operation("initialize", json::object(), {}, uninspected_reason), settle_step(),
             operation("set_filter", {{"kind", "keyboard"}, {"filter", 3}}),
             operation("set_filter", {{"kind", "mouse"}, {"filter", 1}}), input_step(),
             operation("wait", {{"timeout", 500}}), operation("receive", {{"device", 1}, {"limit", 8}}),
             operation("send", {{"device", 1},
                                {"strokes",
                                 {{{"code", 30}, {"information", 0}, {"state", 0}},
                                  {{"code", 30}, {"information", 0}, {"state", 1}}}}}),
             operation(
                 "send",
                 {{"device", 11},
                  {"strokes",
                   {{{"flags", 0}, {"information", 0}, {"rolling", 0}, {"state", 0}, {"x", 1}, {"y", 2}}}}}),
             operation("hardware_id", {{"device", 1}}), operation("get_filter", {{"device", 1}}),
             close_step(), close_session_step()},
            &machine_outcome});
        // The capture round again, with the machine and every fault arranged through the control call.
        Scenario scripted = list.back();
        scripted.name = "scripted_round";
        scripted.build = &scripted_machine;
        scripted.through_exports = true;
        list.push_back(std::move(scripted));
        list.push_back(Scenario{
            "setup_pass",
            [](SetupMachine& machine) {
                capture_machine(machine);
                // A keyboard whose own mapper package asks for a restart, a keyboard that is not HID, a
                // mouse with a filter of its own under a class with filters.
                const DEVINST keyboard = machine.hid_keyboard();
                sim::setupapi::DriverPackage package =
                    SetupMachine::mapper(DeviceKind::keyboard, sim::setupapi::driver_version(2, 0, 0, 0),
                                         sim::setupapi::driver_date(2025, 3, 1));
                const std::u16string instance = machine.instance_id(keyboard);
                package.hardware_id = instance.substr(0, instance.rfind(u'\\'));
                package.need_reboot = true;
                machine.add_package(package);
                machine.ps2_keyboard();
                const DEVINST mouse = machine.hid_mouse();
                machine.set_property(mouse, SPDRP_UPPERFILTERS,
                                     sim::setupapi::multi_string_property({u"mouflt"}));
                sim::setupapi::set_class_filters(GUID_DEVCLASS_KEYBOARD, SPCRP_UPPERFILTERS,
                                                 sim::setupapi::multi_string_property({u"kbdclass"}));
            },
            // The first pass associates and asks for a restart; the second finds the restart pending.
            {operation("initialize", json::object(), {}, uninspected_reason),
             operation("initialize", json::object(), {}, uninspected_reason), close_step(),
             close_session_step()},
            &machine_outcome,
            false});
        return list;
    }();
    return all;
}

// ---- Running a scenario --------------------------------------------------------------------------------

struct Fault {
    enum class Kind { none, simulated, driver } kind = Kind::none;
    std::string point; // function name, or driver request
    unsigned nth = 0;

    std::string describe() const { return point + " #" + std::to_string(nth); }
};

struct StepRecord {
    std::string response;
    std::string last_error;
    bool failed = false;
    std::map<std::string, unsigned, std::less<>> simulated_calls; // counted up to the end of this step
    std::map<std::string, unsigned, std::less<>> driver_calls;
};

struct RunRecord {
    std::vector<StepRecord> steps;
    json outcome;
    int fired_in = -1; // the step during which the fault fired; -1 when it did not fire
    std::vector<std::string> problems;
};

bool fired(const Fault& fault) {
    switch (fault.kind) {
    case Fault::Kind::simulated:
        return !sim::faults::pending(fault.point);
    case Fault::Kind::driver:
        return driver_faults().has_fired();
    case Fault::Kind::none:
        break;
    }
    return false;
}

// Problems with one answer of the exported call: it must be a success with a result object or a
// failure with a nonzero code and a message, nothing else.
std::string envelope_problem(const std::string& text, bool& failed) {
    if (text == "null") {
        return "the call answered null";
    }
    const json answer = json::parse(text, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean()) {
        return "not an envelope: " + text;
    }
    if (answer["ok"].get<bool>()) {
        if (answer.size() != 2 || !answer.contains("result") || !answer["result"].is_object()) {
            return "malformed success: " + text;
        }
        return {};
    }
    failed = true;
    if (answer.size() != 3 || !answer.contains("code") || !answer["code"].is_number_unsigned() ||
        answer["code"].get<std::uint64_t>() == 0 || !answer.contains("message") ||
        !answer["message"].is_string() || answer["message"].get<std::string>().empty()) {
        return "malformed failure: " + text;
    }
    return {};
}

// The answer of "last_error" must carry a code and a text that ends with that code, or 0 and no text.
std::string last_error_problem(const std::string& text, bool& failed) {
    const json answer = json::parse(text, nullptr, false);
    if (!answer.is_object() || !answer.value("ok", false) || !answer["result"].is_object()) {
        return "last_error failed: " + text;
    }
    const json& result = answer["result"];
    if (result.size() != 2 || !result.contains("code") || !result["code"].is_number_unsigned() ||
        !result.contains("message") || !result["message"].is_string()) {
        return "last_error without code and text: " + text;
    }
    const auto code = result["code"].get<std::uint64_t>();
    const auto message = result["message"].get<std::string>();
    if (code == 0) {
        return message.empty() ? std::string() : "a text without a code: " + text;
    }
    failed = true;
    const std::string tail = " (Windows error " + std::to_string(code) + ")";
    if (message.size() <= tail.size() ||
        message.compare(message.size() - tail.size(), tail.size(), tail) != 0) {
        return "a code without its text: " + text;
    }
    return {};
}

RunRecord run(const Scenario& scenario, const Fault& fault, bool counting) {
    RunRecord record;
    SetupMachine machine;
    scenario.build(machine);
    driver::install_driver_operations(
        {&failing_create_file, &failing_device_io_control, &counted_close_handle});
    driver_faults().arm(fault.kind == Fault::Kind::driver ? fault.point : std::string(), fault.nth,
                        !scenario.through_exports);
    const Resources before = resources_now();
    const std::vector<HANDLE> handles_before = sim::kernel::open_handle_list();

    std::uint64_t session = 0;
    if (node_quarrow_json_open(&session) != 0) {
        record.problems.push_back("cannot open a session");
        return record;
    }
    if (fault.kind == Fault::Kind::simulated && scenario.through_exports) {
        control({{"action", "fault"},
                 {"function", fault.point},
                 {"error", injected_error},
                 {"mode", "nth"},
                 {"nth", fault.nth}});
    } else if (fault.kind == Fault::Kind::simulated) {
        sim::faults::inject(fault.point, injected_error, sim::faults::Mode::nth, fault.nth);
    } else if (fault.kind == Fault::Kind::driver && scenario.through_exports) {
        control({{"action", "driver_fault"},
                 {"request", request_name(fault.point)},
                 {"error", injected_error},
                 {"mode", "nth"},
                 {"nth", fault.nth}});
    }
    sim::faults::count_calls(counting);
    for (std::size_t index = 0; index < scenario.steps.size(); ++index) {
        const Step& step = scenario.steps[index];
        StepRecord done;
        done.response = step.run(session);
        if (step.library) {
            if (std::string problem = envelope_problem(done.response, done.failed); !problem.empty()) {
                record.problems.push_back(step.name + ": " + problem);
            }
            if (step.name != "close session") {
                done.last_error =
                    call_text(session, {{"operation", "last_error"}, {"arguments", json::object()}});
                if (std::string problem = last_error_problem(done.last_error, done.failed);
                    !problem.empty()) {
                    record.problems.push_back(step.name + ": " + problem);
                }
            }
        } else if (step.name == "close session") {
            done.failed = done.response != R"({"code":0})";
        }
        if (counting) {
            done.simulated_calls = sim::faults::call_counts();
            done.driver_calls = driver_faults().snapshot();
        }
        if (record.fired_in < 0 && fault.kind != Fault::Kind::none && fired(fault)) {
            record.fired_in = static_cast<int>(index);
        }
        record.steps.push_back(std::move(done));
    }
    sim::faults::clear();
    driver_faults().arm({}, 0);
    record.outcome = scenario.outcome(machine);

    // Everything the scenario took is released, its thread is gone and the marker is free, except what a
    // failed release keeps.
    const std::string failed_release = record.fired_in >= 0 ? fault.point : std::string();
    if (const std::string left = leaks(before, resources_after(before), failed_release); !left.empty()) {
        record.problems.push_back("left open: " + left);
    }
    // A marker whose close fails is closed again: the process is never locked out of capture.
    if (!capture_marker_free()) {
        record.problems.push_back("the capture marker is still held");
    }
    // What a failed close kept is released here, so that the next point starts on a clean machine.
    for (const HANDLE handle : sim::kernel::open_handle_list()) {
        if (handles_before.empty() || handle > handles_before.back()) {
            CloseHandle(handle);
        }
    }
    driver::install_driver_operations(driver_double::operations());
    return record;
}

constexpr const char* failed_release_reason =
    "a release that fails in its owner's destructor has nobody to report to; the leak check allows "
    "exactly the one resource it kept";

// Functions whose failure may pass without a word, in any step ("*") or in one, and why.
const std::map<std::pair<std::string, std::string>, std::string>& unreported_by_design() {
    static const std::map<std::pair<std::string, std::string>, std::string> reasons = {
        {{"SetupDiDestroyDeviceInfoList", "*"}, failed_release_reason},
        {{"SetupDiDestroyDriverInfoList", "*"}, failed_release_reason},
        {{"RegCloseKey", "*"}, failed_release_reason},
        {{"FreeSid", "*"}, failed_release_reason},
        {{"HidD_FreePreparsedData", "*"}, failed_release_reason},
        {{"ReleaseMutex", "*"},
         "the pass's named mutex is released with its handle as well; the next pass takes "
         "it over abandoned"},
        {{"SetupDiGetDeviceInstallParamsW", "*"},
         "after an installation the install parameters are read again only to learn of a restart; when "
         "that read fails the installation's own answer stands"},
        {{"SetEvent", "initialize"},
         "a creation that fails tears its half-built session down, and that stop sets the cancellation and "
         "readiness events for a capture thread that never started"},
        {{"WaitForSingleObject", "*"},
         "the capture thread (whose rounds run beside every step) counts a failed zero-time look at the "
         "cancellation event or at a further input event "
         "as not set; the event stays set and the next round's wait finds it"},
        {{"SetEvent", "input"},
         "a family's input event that the driver fails to set is set again by its next record, and the read "
         "takes every queued record; the readiness event is only a hint (below)"},
        {{"ResetEvent", "input"},
         "an input event that the driver fails to clear only wakes the capture thread for an empty read"},
        {{"ResetEvent", "receive"},
         "the readiness event is a hint for waiters outside the library, whose own wait does not use it; "
         "when it cannot be reset it stays set, and the strokes taken are handed out rather than lost"},
    };
    return reasons;
}

// A handle that fails to close stays open, so the operation it failed in tells the host, cleanup or not.
// Two cannot: the exported close, which answers only its code, and an operation that fails for a reason
// of its own, which it tells instead.
bool failed_close_untold_by_design(const Step& step, const StepRecord& usual) {
    return step.name == "close session" || usual.failed;
}

// A fault must show: the host is told in the step where it fired or later (capture ends on the capture
// thread, and the next operation reports it), or the step documents why it may be absorbed and the
// machine's outcome shows its effect, or the step is a cleanup step.
void check_visible(const Scenario& scenario, const Fault& fault, const RunRecord& baseline,
                   const RunRecord& point, std::vector<std::string>& problems) {
    const auto step = static_cast<std::size_t>(point.fired_in);
    for (std::size_t later = step; later < point.steps.size(); ++later) {
        const StepRecord& seen = point.steps[later];
        const StepRecord& usual = baseline.steps[later];
        // A failure tells of the fault unless the step fails in the same words without it.
        if (seen.failed &&
            (!usual.failed || seen.response != usual.response || seen.last_error != usual.last_error)) {
            return;
        }
    }
    const Step& fired_step = scenario.steps[step];
    const auto& by_design = unreported_by_design();
    const bool untold_by_design = fault.point == "CloseHandle"
                                      ? failed_close_untold_by_design(fired_step, baseline.steps[step])
                                      : !fired_step.cleanup.empty() ||
                                            by_design.contains({fault.point, "*"}) ||
                                            by_design.contains({fault.point, fired_step.name});
    if (untold_by_design) {
        return;
    }
    bool answers_differ = false;
    for (std::size_t index = 0; index < point.steps.size(); ++index) {
        answers_differ = answers_differ || point.steps[index].response != baseline.steps[index].response;
    }
    if (!fired_step.absorbed.empty() && (point.outcome != baseline.outcome || answers_differ)) {
        return;
    }
    if (fired_step.library && answers_differ) {
        return; // the host sees a different answer: nothing was hidden
    }
    problems.push_back("the fault vanished in step \"" + fired_step.name + "\": every answer succeeded");
}

// ---- Points --------------------------------------------------------------------------------------------

constexpr unsigned shards = 4;

// One point takes milliseconds; a point that takes this long hangs.
constexpr std::chrono::seconds point_limit(30);

unsigned shard_of(const std::string& point) {
    return static_cast<unsigned>(std::hash<std::string>{}(point) % shards);
}

struct SweepCase {
    std::size_t scenario;
    Fault::Kind kind;
    unsigned shard;
};

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(FaultSweep, EveryPointFailsCleanly) {
    const Scenario& scenario = scenarios()[GetParam().scenario];
    const Fault::Kind kind = GetParam().kind;
    // The baseline: the scenario without a fault, counting what it calls.
    const RunRecord baseline = [&] {
        const Watchdog watchdog(point_limit, scenario.name + " without a fault");
        return run(scenario, Fault{}, true);
    }();
    for (const std::string& problem : baseline.problems) {
        ADD_FAILURE() << "baseline: " << problem;
    }
    ASSERT_FALSE(baseline.steps.empty());
    const StepRecord& last = baseline.steps.back();
    const auto& calls = kind == Fault::Kind::simulated ? last.simulated_calls : last.driver_calls;
    ASSERT_FALSE(calls.empty()) << "the scenario reached no point";

    unsigned points = 0;
    for (const auto& [point, baseline_calls] : calls) {
        if (kind == Fault::Kind::simulated && shard_of(point) != GetParam().shard) {
            continue;
        }
        // Every n until the fault no longer fires (a thread may call more often than in the baseline).
        const unsigned limit = baseline_calls * 4 + 16;
        unsigned nth = 1;
        for (; nth <= limit; ++nth) {
            const Fault fault{kind, point, nth};
            const Watchdog watchdog(point_limit, scenario.name + ": " + fault.describe());
            RunRecord result = run(scenario, fault, false);
            if (result.fired_in < 0) {
                break;
            }
            ++points;
            check_visible(scenario, fault, baseline, result, result.problems);
            for (const std::string& problem : result.problems) {
                ADD_FAILURE() << scenario.name << ", " << fault.describe() << " (fired in \""
                              << scenario.steps[static_cast<std::size_t>(result.fired_in)].name
                              << "\"): " << problem;
            }
        }
        EXPECT_LE(nth, limit) << point << " still fired after " << limit << " calls";
    }
    std::printf("%s: %u points\n", scenario.name.c_str(), points);
    RecordProperty("points", static_cast<int>(points));
}

std::vector<SweepCase> sweep_cases() {
    std::vector<SweepCase> cases;
    for (std::size_t scenario = 0; scenario < scenarios().size(); ++scenario) {
        for (unsigned shard = 0; shard < shards; ++shard) {
            cases.push_back({scenario, Fault::Kind::simulated, shard});
        }
        if (scenarios()[scenario].reaches_driver) {
            cases.push_back({scenario, Fault::Kind::driver, 0});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Points, FaultSweep, ::testing::ValuesIn(sweep_cases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                             const SweepCase& c = info.param;
                             return scenarios()[c.scenario].name +
                                    (c.kind == Fault::Kind::driver ? std::string("_driver_requests")
                                                                   : "_functions_" + std::to_string(c.shard));
                         });

} // namespace
} // namespace quarrow::test
