// A small host: loads the library by path (argv[1]), opens a session, sends a few requests, prints each
// request with its response, releases every response and closes the session.
//
//   quarrow_demo build/linux/lib/librezozaviverAdadARA.so

#include <rezozaviverAdadARA.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct Library {
    decltype(&node_quarrow_json_open) open = nullptr;
    decltype(&node_quarrow_json_call) call = nullptr;
    decltype(&node_quarrow_json_close) close = nullptr;
    decltype(&node_quarrow_json_free) free = nullptr;
};

template <typename Function> bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        std::fprintf(stderr, "missing export %s\n", name);
        return false;
    }
    return true;
}

// Sends one request and prints it with its response; returns whether a response came back.
bool send(const Library& library, std::uint64_t session, const char* request) {
    std::printf("> %s\n", request);
    char* response = library.call(session, request, static_cast<std::uint32_t>(std::strlen(request)));
    if (response == nullptr) {
        std::printf("< (no response)\n\n");
        return false;
    }
    std::printf("< %s\n\n", response);
    library.free(response);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s path/to/librezozaviverAdadARA.so\n", argv[0]);
        return 2;
    }
    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    Library library;
    if (!find(handle, "node_quarrow_json_open", library.open) ||
        !find(handle, "node_quarrow_json_call", library.call) ||
        !find(handle, "node_quarrow_json_close", library.close) ||
        !find(handle, "node_quarrow_json_free", library.free)) {
        dlclose(handle);
        return 1;
    }

    std::uint64_t session = 0;
    const std::uint32_t opened = library.open(&session);
    std::printf("node_quarrow_json_open -> %u, session %llu\n\n", opened,
                static_cast<unsigned long long>(session));
    if (opened != 0) {
        dlclose(handle);
        return 1;
    }

    const char* const requests[] = {
        R"({"operation":"check","arguments":{"device":3}})",
        R"({"operation":"check","arguments":{"device":15}})",
        R"({"operation":"check","arguments":{"device":21}})",
        R"({"operation":"check_stroke","arguments":{"device":1,"stroke":{"code":30,"state":0}}})",
        R"({"operation":"check_stroke","arguments":{"device":11,"stroke":{"x":-10,"y":4,"rolling":120}}})",
        R"({"operation":"check_stroke","arguments":{"device":11,"stroke":{"code":30}}})",
        R"({"operation":"last_error"})",
        R"({"operation":"teleport","arguments":{}})",
        R"({"operation":"check","arguments":{"device":3})",
    };
    bool all_answered = true;
    for (const char* request : requests) {
        all_answered = send(library, session, request) && all_answered;
    }

    const std::uint32_t closed = library.close(session);
    std::printf("node_quarrow_json_close -> %u\n", closed);
    dlclose(handle);
    return all_answered && closed == 0 ? 0 : 1;
}
