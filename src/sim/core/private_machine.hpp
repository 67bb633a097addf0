#pragma once
// A machine of the process's own: a fresh folder named by QUARROW_SIM_MACHINE, made before anything of
// the simulator runs, so that programs running side by side (tests, benchmarks, fuzzers) never see each
// other's named objects or capture. Processes started afterwards inherit it.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace sim {

// Makes the folder under the temporary directory (one parent per kind of program and user) and names
// it in QUARROW_SIM_MACHINE. Raises std::system_error when it cannot be made.
inline std::filesystem::path make_private_machine(std::string_view kind) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() /
        ("quarrow-" + std::string(kind) + "-machines-" + std::to_string(::getuid()));
    std::filesystem::create_directories(base);
    std::string pattern = (base / "machine-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(),
                                "Create the " + std::string(kind) + " machine's folder");
    }
    ::setenv("QUARROW_SIM_MACHINE", pattern.c_str(), 1);
    return pattern;
}

// The private machine for a program's whole run, removed when it ends.
class PrivateMachine {
public:
    explicit PrivateMachine(std::string_view kind) : folder_(make_private_machine(kind)) {}
    PrivateMachine(const PrivateMachine&) = delete;
    PrivateMachine& operator=(const PrivateMachine&) = delete;
    ~PrivateMachine() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

} // namespace sim
