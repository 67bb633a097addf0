#include "sim/kernel/machine_name.hpp"

#include "sim/api/kernel.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace sim::kernel {
namespace {

constexpr char state_free = 'F';
constexpr char state_owned = 'O';
constexpr char event_clear = '0';
constexpr char event_signaled = '1';

DWORD error_from_errno(int value) noexcept {
    switch (value) {
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The machine's folder: QUARROW_SIM_MACHINE when it is a path, else a folder of that name (or "default")
// under a per-user base folder. Read at each use, so that a test program's main can choose it first.
std::filesystem::path machine_folder() {
    const char* chosen = std::getenv("QUARROW_SIM_MACHINE");
    std::string name = chosen != nullptr && *chosen != '\0' ? chosen : "default";
    if (name.find('/') != std::string::npos) {
        return std::filesystem::path(name);
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base =
        runtime != nullptr && *runtime == '/'
            ? std::filesystem::path(runtime) / "quarrow-sim"
            : std::filesystem::path("/tmp") / ("quarrow-sim-" + std::to_string(::getuid()));
    return base / name;
}

// File names keep letters, digits, '-', '_' and '.' and escape every other byte; very long names are
// shortened and told apart by a hash of the whole name.
std::string file_stem(const std::string& key) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string stem;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.';
        if (plain) {
            stem += c;
        } else {
            stem += '%';
            stem += hex[byte >> 4];
            stem += hex[byte & 0xF];
        }
    }
    if (stem.size() > 180) {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : key) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        stem.resize(150);
        stem += '~';
        for (int shift = 60; shift >= 0; shift -= 4) {
            stem += hex[(hash >> shift) & 0xF];
        }
    }
    return stem;
}

core::UniqueFd open_file(const std::filesystem::path& path, DWORD& error) {
    core::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        error = error_from_errno(errno);
    }
    return fd;
}

int lock(int fd, int operation) noexcept {
    int result = 0;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

bool read_byte(int fd, char& value) noexcept {
    return ::pread(fd, &value, 1, 0) == 1;
}
bool write_byte(int fd, char value) noexcept {
    return ::pwrite(fd, &value, 1, 0) == 1;
}

} // namespace

std::shared_ptr<MachineName> MachineName::open(const std::string& key, ObjectType type, bool manual,
                                               bool initial, bool& existed, DWORD& error) {
    error = ERROR_SUCCESS;
    existed = false;
    std::filesystem::path folder;
    try {
        folder = machine_folder();
        std::filesystem::create_directories(folder);
    } catch (const std::filesystem::filesystem_error& failure) {
        error = error_from_errno(failure.code().value());
        return nullptr;
    }
    // Held until this function returns: creations on the machine happen one at a time.
    core::UniqueFd guard = open_file(folder / ".guard", error);
    if (!guard.valid() || lock(guard.get(), LOCK_EX) != 0) {
        if (error == ERROR_SUCCESS) {
            error = error_from_errno(errno);
        }
        return nullptr;
    }
    const std::string stem = file_stem(key);
    core::UniqueFd ref = open_file(folder / (stem + ".ref"), error);
    core::UniqueFd state = ref.valid() ? open_file(folder / (stem + ".state"), error) : core::UniqueFd();
    if (!state.valid()) {
        return nullptr;
    }
    char record[2] = {};
    if (lock(ref.get(), LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the name: whatever the files say is left from processes that are gone.
        record[0] = static_cast<char>(type);
        record[1] = manual ? 'm' : 'a';
        const char state_byte =
            type == ObjectType::event ? (initial ? event_signaled : event_clear) : state_free;
        if (::ftruncate(ref.get(), 0) != 0 || ::pwrite(ref.get(), record, 2, 0) != 2 ||
            ::ftruncate(state.get(), 0) != 0 || !write_byte(state.get(), state_byte) ||
            lock(ref.get(), LOCK_SH) != 0) {
            error = error_from_errno(errno);
            return nullptr;
        }
    } else if (errno == EWOULDBLOCK) {
        existed = true;
        if (lock(ref.get(), LOCK_SH) != 0 || ::pread(ref.get(), record, 2, 0) != 2) {
            error = ERROR_GEN_FAILURE;
            return nullptr;
        }
        if (record[0] != static_cast<char>(type)) {
            error = ERROR_INVALID_HANDLE;
            return nullptr;
        }
    } else {
        error = error_from_errno(errno);
        return nullptr;
    }
    std::shared_ptr<MachineName> name;
    try {
        name = std::make_shared<MachineName>(std::move(ref), std::move(state), record[1] == 'm');
    } catch (const std::bad_alloc&) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    // Still under the guard: no other process can open the new mutex and take it first.
    bool abandoned = false;
    if (type == ObjectType::mutex && initial && !existed && !name->try_own(abandoned)) {
        error = ERROR_GEN_FAILURE;
        return nullptr;
    }
    return name;
}

MachineName::MachineName(core::UniqueFd ref, core::UniqueFd state, bool manual) noexcept
    : ref_(std::move(ref)), state_(std::move(state)), manual_(manual) {}

// Closing the state file drops an exclusive lock that the process still holds, leaving the state byte
// "owned": the next owner anywhere on the machine finds the mutex abandoned.
MachineName::~MachineName() = default;

bool MachineName::try_own(bool& abandoned) noexcept {
    if (lock(state_.get(), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    char byte = state_free;
    abandoned = read_byte(state_.get(), byte) && byte == state_owned;
    if (!write_byte(state_.get(), state_owned)) {
        lock(state_.get(), LOCK_UN);
        return false;
    }
    owned_ = true;
    return true;
}

void MachineName::release_ownership() noexcept {
    if (owned_) {
        write_byte(state_.get(), state_free);
        lock(state_.get(), LOCK_UN);
        owned_ = false;
    }
}

void MachineName::abandon_ownership() noexcept {
    if (owned_) {
        lock(state_.get(), LOCK_UN);
        owned_ = false;
    }
}

bool MachineName::take_signal(bool consume, bool& signaled) noexcept {
    if (lock(state_.get(), LOCK_EX) != 0) {
        return false;
    }
    char byte = event_clear;
    bool ok = read_byte(state_.get(), byte);
    signaled = ok && byte == event_signaled;
    if (signaled && consume) {
        ok = write_byte(state_.get(), event_clear);
    }
    lock(state_.get(), LOCK_UN);
    return ok;
}

bool MachineName::store_signal(bool signaled) noexcept {
    if (lock(state_.get(), LOCK_EX) != 0) {
        return false;
    }
    const bool ok = write_byte(state_.get(), signaled ? event_signaled : event_clear);
    lock(state_.get(), LOCK_UN);
    return ok;
}

} // namespace sim::kernel
