// Control actions of the machine's desktop: processes, their windows, the window in front, titles, hung
// windows. Windows are named by their handle's number. Every action refuses members it does not know.

#include "control_call/actions.hpp"
#include "sim/desktop/desktop.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace control_call {
namespace {

namespace desktop = sim::desktop;

HWND as_window(std::uint64_t number) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(number));
}
nlohmann::json window_number(HWND window) {
    if (window == nullptr) {
        return nullptr;
    }
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
}

// A text member of 1 to `most` characters (or 0 when `empty_allowed`), without NUL, as UTF-16.
Result<std::u16string> read_text(const nlohmann::json& request, const char* key, std::size_t most,
                                 bool empty_allowed) {
    Result<std::string> text = read_string(request, key);
    if (text.failed()) {
        return std::move(text.failure());
    }
    wide_string wide = utf8_to_utf16(text.value());
    if ((wide.empty() && !empty_allowed) || wide.size() > most || wide.find(u'\0') != wide_string::npos) {
        return invalid_parameter(std::string("Member ") + key + " must hold " + (empty_allowed ? "0" : "1") +
                                 " to " + std::to_string(most) + " characters, without NUL");
    }
    return std::u16string(wide.begin(), wide.end());
}

// The window named by "window"; 87 "No such window" for a number that names none.
Result<HWND> read_window(const nlohmann::json& request) {
    Result<std::uint64_t> number = read_unsigned(request, "window");
    if (number.failed()) {
        return std::move(number.failure());
    }
    return as_window(number.value());
}

Failure no_window() {
    return invalid_parameter("No such window");
}

// {"path": text, "elevated": bool, "unreadable": bool}: a new process; {"process": id}.
Answer add_process(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "path", "elevated", "unreadable"}, "process");
        known.failed()) {
        return std::move(known.failure());
    }
    desktop::NewProcess wanted;
    Result<std::u16string> path = read_text(request, "path", 32767, false);
    if (path.failed()) {
        return std::move(path.failure());
    }
    wanted.path = std::move(path.value());
    Result<bool> elevated = read_bool(request, "elevated", false);
    if (elevated.failed()) {
        return std::move(elevated.failure());
    }
    Result<bool> unreadable = read_bool(request, "unreadable", false);
    if (unreadable.failed()) {
        return std::move(unreadable.failure());
    }
    wanted.elevated = elevated.value();
    wanted.unreadable = unreadable.value();
    return nlohmann::json{{"process", desktop::create_process(wanted)}};
}

// {"process": id, "class": text, "title": text, "parent": window, "foreground": bool}: a new window.
Answer add_window(const nlohmann::json& request) {
    if (Result<void> known =
            check_members(request, {"action", "process", "class", "title", "parent", "foreground"}, "window");
        known.failed()) {
        return std::move(known.failure());
    }
    desktop::NewWindow wanted;
    Result<std::uint32_t> process = read_u32(request, "process");
    if (process.failed()) {
        return std::move(process.failure());
    }
    wanted.process = process.value();
    Result<std::u16string> class_name = read_text(request, "class", 256, false);
    if (class_name.failed()) {
        return std::move(class_name.failure());
    }
    wanted.class_name = std::move(class_name.value());
    if (request.contains("title")) {
        Result<std::u16string> title = read_text(request, "title", 32767, true);
        if (title.failed()) {
            return std::move(title.failure());
        }
        wanted.title = std::move(title.value());
    }
    if (request.contains("parent")) {
        Result<std::uint64_t> parent = read_unsigned(request, "parent");
        if (parent.failed()) {
            return std::move(parent.failure());
        }
        wanted.parent = as_window(parent.value());
    }
    Result<bool> front = read_bool(request, "foreground", false);
    if (front.failed()) {
        return std::move(front.failure());
    }
    if (front.value() && wanted.parent != nullptr) {
        return invalid_parameter("A child window cannot be in front");
    }
    HWND window = desktop::create_window(wanted);
    if (window == nullptr) {
        return invalid_parameter("No such process or parent window");
    }
    if (front.value()) {
        desktop::set_foreground(window);
    }
    return nlohmann::json{{"window", window_number(window)}};
}

// {"window": window | null}: that top-level window comes to the front, or none.
Answer bring_to_front(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "window"}, "foreground"); known.failed()) {
        return std::move(known.failure());
    }
    HWND window = nullptr;
    const auto it = request.find("window");
    if (it == request.end() || !it->is_null()) {
        Result<HWND> named = read_window(request);
        if (named.failed()) {
            return std::move(named.failure());
        }
        window = named.value();
    }
    if (!desktop::set_foreground(window)) {
        return invalid_parameter("No such top-level window");
    }
    return nlohmann::json::object();
}

Answer change_title(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "window", "title"}, "window_title");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<HWND> window = read_window(request);
    if (window.failed()) {
        return std::move(window.failure());
    }
    Result<std::u16string> title = read_text(request, "title", 32767, true);
    if (title.failed()) {
        return std::move(title.failure());
    }
    if (!desktop::set_title(window.value(), std::move(title.value()))) {
        return no_window();
    }
    return nlohmann::json::object();
}

Answer make_hung(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "window", "hung"}, "window_hung");
        known.failed()) {
        return std::move(known.failure());
    }
    Result<HWND> window = read_window(request);
    if (window.failed()) {
        return std::move(window.failure());
    }
    Result<bool> hung = read_bool(request, "hung", true);
    if (hung.failed()) {
        return std::move(hung.failure());
    }
    if (!desktop::set_hung(window.value(), hung.value())) {
        return no_window();
    }
    return nlohmann::json::object();
}

Answer close_window(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "window"}, "destroy_window"); known.failed()) {
        return std::move(known.failure());
    }
    Result<HWND> window = read_window(request);
    if (window.failed()) {
        return std::move(window.failure());
    }
    if (!desktop::destroy_window(window.value())) {
        return no_window();
    }
    return nlohmann::json::object();
}

Answer end_process(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action", "process"}, "end_process"); known.failed()) {
        return std::move(known.failure());
    }
    Result<std::uint32_t> process = read_u32(request, "process");
    if (process.failed()) {
        return std::move(process.failure());
    }
    if (!desktop::end_process(process.value())) {
        return invalid_parameter("No such process");
    }
    return nlohmann::json::object();
}

// The desktop as it is: processes, windows, the one in front, messages sent, process handles open.
Answer list_desktop(const nlohmann::json& request) {
    if (Result<void> known = check_members(request, {"action"}, "desktop"); known.failed()) {
        return std::move(known.failure());
    }
    nlohmann::json processes = nlohmann::json::array();
    for (const desktop::ProcessInfo& p : desktop::processes()) {
        processes.push_back({{"process", p.id},
                             {"path", utf16_to_utf8(p.path)},
                             {"elevated", p.elevated},
                             {"unreadable", p.unreadable},
                             {"ended", p.ended}});
    }
    nlohmann::json windows = nlohmann::json::array();
    for (const desktop::WindowInfo& w : desktop::windows()) {
        windows.push_back({{"window", window_number(w.window)},
                           {"process", w.process},
                           {"parent", window_number(w.parent)},
                           {"class", utf16_to_utf8(w.class_name)},
                           {"title", utf16_to_utf8(w.title)},
                           {"hung", w.hung}});
    }
    return nlohmann::json{{"foreground", window_number(desktop::foreground())},
                          {"messages_sent", desktop::messages_sent()},
                          {"process_handles", desktop::open_process_handles()},
                          {"processes", std::move(processes)},
                          {"windows", std::move(windows)}};
}

} // namespace

void register_desktop_actions() {
    add_reset_hook(&desktop::reset);
    add_action("process", &add_process);
    add_action("window", &add_window);
    add_action("foreground", &bring_to_front);
    add_action("window_title", &change_title);
    add_action("window_hung", &make_hung);
    add_action("destroy_window", &close_window);
    add_action("end_process", &end_process);
    add_action("desktop", &list_desktop);
}

} // namespace control_call
