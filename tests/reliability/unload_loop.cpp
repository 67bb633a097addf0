// Unloading the Linux library with a capture context open, round after round, in a process of its own.
// Each round loads the library as a script host loads it, opens a session, creates a context and leaves
// it capturing (just started, at rest, or with input in flight), then unloads the library with all of it
// still open. Every unload must return, and must take the library away with its capture thread: loading
// it again starts afresh (session 1, the capture marker free for the new context).
//   quarrow_unload_loop LIBRARY [ROUNDS]

#include "watchdog.hpp"

#include "control_call/resources.hpp"
#include "sim/core/private_machine.hpp"

#include <rezozaviverAdadARA.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

// A round that fails early still unloads what it loaded.
struct Unload {
    void operator()(void* module) const noexcept { dlclose(module); }
};

// The library's functions, found by name in the loaded library.
struct Library {
    std::unique_ptr<void, Unload> module;
    decltype(&node_quarrow_json_open) open = nullptr;
    decltype(&node_quarrow_json_call) call = nullptr;
    decltype(&node_quarrow_json_free) release = nullptr;
    decltype(&quarrow_sim_control) control = nullptr;
};

template <typename Function> Function find(void* module, const char* name) {
    return reinterpret_cast<Function>(dlsym(module, name));
}

std::string answer_text(const Library& library, char* answer) {
    std::string text = answer != nullptr ? answer : "null";
    library.release(answer);
    return text;
}

std::string call(const Library& library, std::uint64_t session, const std::string& request) {
    return answer_text(library,
                       library.call(session, request.data(), static_cast<std::uint32_t>(request.size())));
}

std::string control(const Library& library, const std::string& request) {
    return answer_text(library, library.control(request.data(), static_cast<std::uint32_t>(request.size())));
}

// How the context is left when the library goes.
enum class Left { just_started, at_rest, input_in_flight, after_a_pause };

constexpr const char* ok = R"({"ok":true,"result":{}})";

// One round; answers what went wrong, or nothing.
std::string round_trip(const std::string& path, Left left, std::size_t threads_before) {
    Library library;
    library.module.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (library.module == nullptr) {
        return std::string("cannot load the library: ") + dlerror();
    }
    library.open = find<decltype(library.open)>(library.module.get(), "node_quarrow_json_open");
    library.call = find<decltype(library.call)>(library.module.get(), "node_quarrow_json_call");
    library.release = find<decltype(library.release)>(library.module.get(), "node_quarrow_json_free");
    library.control = find<decltype(library.control)>(library.module.get(), "quarrow_sim_control");
    if (library.open == nullptr || library.call == nullptr || library.release == nullptr ||
        library.control == nullptr) {
        return "a function is missing";
    }
    control(library, R"({"action":"reset"})");
    control(library, R"({"action":"add_device","family":1,"source_id":1,"instance_key":1,"hardware_id":""})");
    std::uint64_t session = 0;
    if (const std::uint32_t code = library.open(&session); code != 0 || session != 1) {
        return "open answered " + std::to_string(code) + " with session " + std::to_string(session) +
               ": the library was not unloaded";
    }
    if (const std::string answer = call(library, session, R"({"operation":"initialize"})"); answer != ok) {
        return "initialize answered " + answer;
    }
    call(library, session, R"({"operation":"set_filter","arguments":{"kind":"keyboard","filter":1}})");
    const std::string key = R"({"action":"input","source_id":1,"keyboard":{"code":30,"state":0}})";
    switch (left) {
    case Left::just_started:
        break;
    case Left::at_rest:
        control(library, key);
        control(library, R"({"action":"settle","timeout":5000})");
        break;
    case Left::input_in_flight:
        for (int i = 0; i < 64; ++i) {
            control(library, key);
        }
        break;
    case Left::after_a_pause:
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        break;
    }
    if (dlclose(library.module.release()) != 0) {
        return std::string("dlclose failed: ") + dlerror();
    }
    if (void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); still != nullptr) {
        dlclose(still);
        return "the library stays loaded after dlclose";
    }
    if (const std::size_t threads = control_call::threads_after(threads_before); threads != threads_before) {
        return std::to_string(threads - threads_before) + " thread(s) of the library still run";
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quarrow_unload_loop LIBRARY [ROUNDS]\n");
        return 2;
    }
    const sim::PrivateMachine machine("unload");
    const std::string path = std::filesystem::absolute(argv[1]).string();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 24;
    const Left ways[] = {Left::just_started, Left::at_rest, Left::input_in_flight, Left::after_a_pause};
    quarrow::test::Watchdog watchdog(std::chrono::seconds(60), "the first round");
    const std::size_t threads_before = control_call::thread_count();
    int failed = 0;
    for (int round = 1; round <= rounds; ++round) {
        watchdog.now_running("round " + std::to_string(round));
        const std::string problem = round_trip(path, ways[round % 4], threads_before);
        if (!problem.empty()) {
            std::printf("round %d: %s\n", round, problem.c_str());
            ++failed;
        }
    }
    std::printf("%d of %d rounds unloaded cleanly\n", rounds - failed, rounds);
    return failed == 0 ? 0 : 1;
}
