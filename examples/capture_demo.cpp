// The capture demo on the simulated machine: two keyboards and a mouse. The host lists the devices with
// their hardware IDs, captures the keyboards with a filter, remaps A to B on keyboard 1 and sends every
// captured stroke on, lets the mouse pass straight through, and prints what it captured and what the
// system finally received. It runs on a simulated machine of its own, made fresh and removed after, so
// that it never meets another program's capture on the default machine. When a step fails, it prints the
// failure and what "last_error" answers.
//
//   quarrow_capture_demo build/linux/lib/librezozaviverAdadARA.so

#include <rezozaviverAdadARA.h>

#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

using nlohmann::json;

struct Library {
    decltype(&node_quarrow_json_open) open = nullptr;
    decltype(&node_quarrow_json_call) call = nullptr;
    decltype(&node_quarrow_json_close) close = nullptr;
    decltype(&node_quarrow_json_free) free = nullptr;
    decltype(&quarrow_sim_control) control = nullptr;
};

template <typename Function> void find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) {
        throw std::runtime_error(std::string("missing export ") + name);
    }
}

// An answer in the library's envelope, released as the host must release it.
json answer_of(const Library& library, char* text) {
    if (text == nullptr) {
        throw std::runtime_error("no response");
    }
    // Released before it is parsed, so that a text that does not parse is released too.
    const std::string copy(text);
    library.free(text);
    const json answer = json::parse(copy);
    if (!answer.value("ok", false)) {
        throw std::runtime_error(answer.dump());
    }
    return answer["result"];
}

class Host {
public:
    Host(const Library& library, std::uint64_t session) : library_(library), session_(session) {}

    json call(const std::string& operation, const json& arguments = json::object(), bool show = false) const {
        const std::string request = json{{"operation", operation}, {"arguments", arguments}}.dump();
        if (show) {
            std::printf("  > %s\n", request.c_str());
        }
        json result = answer_of(
            library_, library_.call(session_, request.data(), static_cast<std::uint32_t>(request.size())));
        if (show) {
            std::printf("  < %s\n", result.dump().c_str());
        }
        return result;
    }

    // The response text of a request, exactly as the library answers it ("null" for no response).
    std::string text(const std::string& operation) const {
        const std::string request = json{{"operation", operation}}.dump();
        char* response = library_.call(session_, request.data(), static_cast<std::uint32_t>(request.size()));
        std::string answer = response == nullptr ? "null" : response;
        library_.free(response);
        return answer;
    }

    json machine(const json& request) const {
        const std::string text = request.dump();
        return answer_of(library_, library_.control(text.data(), static_cast<std::uint32_t>(text.size())));
    }

private:
    const Library& library_;
    std::uint64_t session_;
};

const std::map<int, const char*> key_names = {{30, "A"}, {48, "B"}, {35, "H"}, {57, "Space"}};

std::string describe_key(const json& stroke) {
    const int code = stroke["code"].get<int>();
    const auto name = key_names.find(code);
    return std::string(name == key_names.end() ? "?" : name->second) + " " +
           ((stroke["state"].get<int>() & 1) != 0 ? "up" : "down") + " (code " + std::to_string(code) + ")";
}

std::string describe_mouse(const json& stroke) {
    return "mouse state " + std::to_string(stroke["state"].get<int>()) + " x " +
           std::to_string(stroke["x"].get<int>()) + " y " + std::to_string(stroke["y"].get<int>());
}

constexpr int a_key = 30;
constexpr int b_key = 48;

void type_key(const Host& host, int source, int code) {
    host.machine({{"action", "input"}, {"source_id", source}, {"keyboard", {{"code", code}, {"state", 0}}}});
    host.machine({{"action", "input"}, {"source_id", source}, {"keyboard", {{"code", code}, {"state", 1}}}});
}

int demonstrate(const Library& library, const Host& host, std::uint64_t session) {
    std::printf("The simulated machine: two keyboards and a mouse.\n");
    host.machine({{"action", "reset"}});
    host.machine({{"action", "add_device"},
                  {"family", 1},
                  {"source_id", 101},
                  {"instance_key", 1},
                  {"hardware_id", "HID\\VID_046D&PID_C31C&MI_00"}});
    host.machine({{"action", "add_device"},
                  {"family", 1},
                  {"source_id", 102},
                  {"instance_key", 2},
                  {"hardware_id", "HID\\VID_04D9&PID_1702&MI_00"}});
    host.machine({{"action", "add_device"},
                  {"family", 2},
                  {"source_id", 201},
                  {"instance_key", 3},
                  {"hardware_id", ""}});

    std::printf("\nIs the driver there?\n");
    host.call("installed", json::object(), true);

    std::printf("\nThe devices, by number:\n");
    for (int device = 1; device <= 20; ++device) {
        const std::string id =
            host.call("hardware_id", {{"device", device}})["hardware_id"].get<std::string>();
        if (!id.empty()) {
            std::printf("  %2d  %-8s  %s\n", device, device <= 10 ? "keyboard" : "mouse", id.c_str());
        }
    }

    std::printf(
        "\nCapture key-down and key-up of the keyboards; the mouse keeps filter 0 and passes through:\n");
    host.call("set_filter", {{"kind", "keyboard"}, {"filter", 0x0003}}, true);
    host.call("get_filter", {{"device", 11}}, true);

    std::printf("\nThe user types \"aha\" on keyboard 1, \"a\" on keyboard 2, moves the mouse and clicks.\n");
    type_key(host, 101, a_key);
    type_key(host, 101, 35);
    type_key(host, 101, a_key);
    type_key(host, 102, a_key);
    host.machine({{"action", "input"}, {"source_id", 201}, {"mouse", {{"x", 12}, {"y", -3}}}});
    host.machine({{"action", "input"}, {"source_id", 201}, {"mouse", {{"state", 1}}}});
    host.machine({{"action", "input"}, {"source_id", 201}, {"mouse", {{"state", 2}}}});
    if (!host.machine({{"action", "settle"}, {"timeout", 5000}}).value("settled", false)) {
        throw std::runtime_error("the capture thread did not take the input in time");
    }

    std::printf("\nThe host's loop: wait, receive, remap A to B on keyboard 1, send on.\n");
    for (;;) {
        const int device = host.call("wait", {{"timeout", 50}})["device"].get<int>();
        if (device == 0) {
            break;
        }
        json strokes = host.call("receive", {{"device", device}, {"limit", 16}})["strokes"];
        for (json& stroke : strokes) {
            std::printf("  captured on keyboard %d: %s", device, describe_key(stroke).c_str());
            if (device == 1 && stroke["code"] == a_key) {
                stroke["code"] = b_key;
                std::printf("  -> remapped to %s", describe_key(stroke).c_str());
            }
            std::printf("\n");
        }
        const json sent = host.call("send", {{"device", device}, {"strokes", strokes}});
        std::printf("  sent %d stroke(s) on as keyboard %d\n", sent["accepted"].get<int>(), device);
    }

    std::printf("\nWhat the system received, oldest first:\n");
    const json system = host.machine({{"action", "system_input"}});
    for (const json& record : system["records"]) {
        const int source = record["source_id"].get<int>();
        if (record.contains("keyboard")) {
            std::printf("  source %d  %s\n", source, describe_key(record["keyboard"]).c_str());
        } else {
            std::printf("  source %d  %s\n", source, describe_mouse(record["mouse"]).c_str());
        }
    }

    std::printf("\nThe last outcome on this thread:\n");
    host.call("last_error", json::object(), true);
    host.call("close", json::object(), true);
    const std::uint32_t closed = library.close(session);
    std::printf("\nnode_quarrow_json_close -> %u\n", closed);
    return closed == 0 ? 0 : 1;
}

int run(const Library& library) {
    std::uint64_t session = 0;
    if (library.open(&session) != 0) {
        throw std::runtime_error("node_quarrow_json_open failed");
    }
    const Host host(library, session);
    try {
        return demonstrate(library, host, session);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "demo failed: %s\n", failure.what());
        std::fprintf(stderr, "last_error: %s\n", host.text("last_error").c_str());
        library.close(session);
        return 1;
    }
}

// A fresh folder for the simulated machine, chosen through QUARROW_SIM_MACHINE before the library is
// loaded, and removed with everything in it at the end. An example sees only the library's public
// header, so it does not use the simulator's own PrivateMachine; unlike that one, it also leaves no
// parent folder behind in the user's temporary directory.
class PrivateMachine {
public:
    PrivateMachine() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarrow-demo-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "Create the demo's machine folder");
        }
        folder_ = pattern;
        ::setenv("QUARROW_SIM_MACHINE", folder_.c_str(), 1);
    }
    PrivateMachine(const PrivateMachine&) = delete;
    PrivateMachine& operator=(const PrivateMachine&) = delete;
    ~PrivateMachine() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

// Loads the library, runs the demo and unloads the library again.
int load_and_run(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    int status = 1;
    try {
        Library library;
        find(handle, "node_quarrow_json_open", library.open);
        find(handle, "node_quarrow_json_call", library.call);
        find(handle, "node_quarrow_json_close", library.close);
        find(handle, "node_quarrow_json_free", library.free);
        find(handle, "quarrow_sim_control", library.control);
        status = run(library);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "demo failed: %s\n", failure.what());
    }
    dlclose(handle);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s path/to/librezozaviverAdadARA.so\n", argv[0]);
        return 2;
    }
    try {
        const PrivateMachine machine;
        return load_and_run(argv[1]);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "demo failed: %s\n", failure.what());
        return 1;
    }
}
