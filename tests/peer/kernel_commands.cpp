// Named kernel objects held by the peer:
//   create <name>            named mutex, not owned; "ok <last error>" (183 when it existed)
//   own <name> [ms]          waits for the mutex (default INFINITE); "ok <wait result>" (0, 128, 258)
//   release <name>           ReleaseMutex; "ok"
//   event <name> [manual]    named event (auto-reset unless "manual"), not signaled; "ok <last error>"
//   set <name>, reset <name> SetEvent, ResetEvent; "ok"
//   wait <name> [ms]         waits for the event (default INFINITE); "ok <wait result>"
//   close <name>             closes the peer's handle; "ok"
// Failures answer "error <code>" with the system's last error; an unknown name answers "error 6".

#include "commands.hpp"
#include "platform/owners.hpp"

#include <map>
#include <string>

namespace quarrow::peer {
namespace {

struct Held {
    unique_handle handle;
    unsigned owned = 0; // times the peer's thread obtained the mutex without releasing it
};

std::map<std::string, Held>& held() {
    static std::map<std::string, Held> objects;
    return objects;
}

Held* find(const Arguments& arguments) {
    if (arguments.empty()) {
        return nullptr;
    }
    const auto it = held().find(arguments[0]);
    return it == held().end() ? nullptr : &it->second;
}

DWORD timeout(const Arguments& arguments) {
    return arguments.size() > 1 ? static_cast<DWORD>(std::stoul(arguments[1])) : INFINITE;
}

std::string keep(const std::string& name, HANDLE handle) {
    const DWORD last_error = GetLastError();
    if (handle == nullptr) {
        return error(last_error);
    }
    held()[name] = Held{unique_handle(handle), 0};
    return ok(last_error);
}

std::string create_mutex(const Arguments& arguments) {
    if (arguments.empty()) {
        return error(ERROR_INVALID_PARAMETER);
    }
    return keep(arguments[0], CreateMutexW(nullptr, FALSE, widen(arguments[0]).c_str()));
}

std::string create_event(const Arguments& arguments) {
    if (arguments.empty()) {
        return error(ERROR_INVALID_PARAMETER);
    }
    const BOOL manual = arguments.size() > 1 && arguments[1] == "manual" ? TRUE : FALSE;
    return keep(arguments[0], CreateEventW(nullptr, manual, FALSE, widen(arguments[0]).c_str()));
}

std::string wait(const Arguments& arguments, bool owns) {
    Held* object = find(arguments);
    if (object == nullptr) {
        return error(ERROR_INVALID_HANDLE);
    }
    const DWORD result = WaitForSingleObject(object->handle.get(), timeout(arguments));
    if (result == WAIT_FAILED) {
        return error(GetLastError());
    }
    if (owns && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)) {
        ++object->owned;
    }
    return ok(result);
}

std::string own(const Arguments& arguments) {
    return wait(arguments, true);
}
std::string wait_event(const Arguments& arguments) {
    return wait(arguments, false);
}

std::string release(const Arguments& arguments) {
    Held* object = find(arguments);
    if (object == nullptr) {
        return error(ERROR_INVALID_HANDLE);
    }
    if (!ReleaseMutex(object->handle.get())) {
        return error(GetLastError());
    }
    if (object->owned > 0) {
        --object->owned;
    }
    return ok();
}

template <BOOL(WINAPI* change)(HANDLE)> std::string change_event(const Arguments& arguments) {
    Held* object = find(arguments);
    if (object == nullptr) {
        return error(ERROR_INVALID_HANDLE);
    }
    return change(object->handle.get()) ? ok() : error(GetLastError());
}

std::string close(const Arguments& arguments) {
    if (find(arguments) == nullptr) {
        return error(ERROR_INVALID_HANDLE);
    }
    held().erase(arguments[0]);
    return ok();
}

// A clean exit releases what the peer owns before its handles close.
void release_all() {
    for (auto& [name, object] : held()) {
        for (; object.owned > 0; --object.owned) {
            ReleaseMutex(object.handle.get());
        }
    }
    held().clear();
}

const CommandRegistration registrations[] = {
    {"create", &create_mutex},
    {"own", &own},
    {"release", &release},
    {"event", &create_event},
    {"set", &change_event<SetEvent>},
    {"reset", &change_event<ResetEvent>},
    {"wait", &wait_event},
    {"close", &close},
};

const bool cleanup_registered = [] {
    add_cleanup(&release_all);
    return true;
}();

} // namespace
} // namespace quarrow::peer
