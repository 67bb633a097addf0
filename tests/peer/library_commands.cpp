// The library, loaded by the peer at run time as a script host loads it (Windows):
//   library_load <path>      LoadLibraryW and the four exports; "ok"
//   library_open             node_quarrow_json_open; "ok <session id>"
//   library_call <request>   node_quarrow_json_call with the rest of the line; "ok <response text>"
//   library_free             FreeLibrary; "ok <milliseconds it took>"
//   module_loaded <name>     whether a module of that name is loaded; "ok 1" or "ok 0"
// A library still loaded at "exit" stays loaded: the process exits with it, as a host that never
// unloads it does.

#if defined(_WIN32)

#include "commands.hpp"

#include <cstdint>
#include <string>

namespace quarrow::peer {
namespace {

using Open = std::uint32_t (*)(std::uint64_t*);
using Call = char* (*)(std::uint64_t, const char*, std::uint32_t);
using Free = void (*)(char*);

struct Loaded {
    HMODULE module = nullptr;
    Open open = nullptr;
    Call call = nullptr;
    Free release = nullptr;
    std::uint64_t session = 0;
};

Loaded& loaded() {
    static Loaded library;
    return library;
}

template <typename Function> Function find(const char* name) {
    // The exports' own types, looked up by name: the cast through void (*)() converts between function
    // pointer types without a cast-function-type warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(loaded().module, name)));
}

std::string load(const Arguments& arguments) {
    if (arguments.size() != 1 || loaded().module != nullptr) {
        return error(ERROR_INVALID_PARAMETER);
    }
    const HMODULE module = LoadLibraryW(widen(arguments[0]).c_str());
    if (module == nullptr) {
        return error(GetLastError());
    }
    loaded().module = module;
    loaded().open = find<Open>("node_quarrow_json_open");
    loaded().call = find<Call>("node_quarrow_json_call");
    loaded().release = find<Free>("node_quarrow_json_free");
    if (loaded().open == nullptr || loaded().call == nullptr || loaded().release == nullptr) {
        return error(ERROR_PROC_NOT_FOUND);
    }
    return ok();
}

std::string open_session(const Arguments&) {
    if (loaded().open == nullptr) {
        return error(ERROR_INVALID_HANDLE);
    }
    const std::uint32_t code = loaded().open(&loaded().session);
    return code == 0 ? ok(loaded().session) : error(code);
}

std::string call(const Arguments& arguments) {
    if (loaded().call == nullptr) {
        return error(ERROR_INVALID_HANDLE);
    }
    std::string request;
    for (const std::string& word : arguments) {
        request += (request.empty() ? "" : " ") + word;
    }
    char* response =
        loaded().call(loaded().session, request.data(), static_cast<std::uint32_t>(request.size()));
    if (response == nullptr) {
        return error(ERROR_GEN_FAILURE);
    }
    std::string reply = "ok " + std::string(response);
    loaded().release(response);
    return reply;
}

std::string free_library(const Arguments&) {
    if (loaded().module == nullptr) {
        return error(ERROR_INVALID_HANDLE);
    }
    const ULONGLONG start = GetTickCount64();
    const BOOL freed = FreeLibrary(loaded().module);
    const ULONGLONG took = GetTickCount64() - start;
    loaded() = Loaded{};
    return freed ? ok(took) : error(GetLastError());
}

// Whether a module of that file name is loaded in the peer.
std::string module_loaded(const Arguments& arguments) {
    if (arguments.size() != 1) {
        return error(ERROR_INVALID_PARAMETER);
    }
    return ok(GetModuleHandleW(widen(arguments[0]).c_str()) != nullptr ? 1 : 0);
}

const CommandRegistration loaded_command("module_loaded", &module_loaded);
const CommandRegistration load_command("library_load", &load);
const CommandRegistration open_command("library_open", &open_session);
const CommandRegistration call_command("library_call", &call);
const CommandRegistration free_command("library_free", &free_library);

} // namespace
} // namespace quarrow::peer

#endif
