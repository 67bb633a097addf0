#include "support/peer.hpp"

#include "platform/owners.hpp"
#include "platform/win32.hpp"

#include <stdexcept>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/core/unique_fd.hpp"

#include <cerrno>
#include <climits>
#include <thread>

#endif

namespace quarrow::test {

#if !defined(_WIN32)

namespace {

std::string own_folder() {
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        throw std::runtime_error("Cannot find the test program's folder");
    }
    std::string text(path, static_cast<std::size_t>(length));
    return text.substr(0, text.rfind('/'));
}

} // namespace

struct Peer::Process {
    pid_t pid = -1;
    sim::core::UniqueFd input;  // the peer's standard input
    sim::core::UniqueFd output; // the peer's standard output
    std::string pending;
    bool running = false;
};

Peer::Peer() : process_(std::make_unique<Process>()) {
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0) {
        throw std::runtime_error("Cannot create the peer's pipes");
    }
    sim::core::UniqueFd child_in(to_child[0]);
    process_->input.reset(to_child[1]);
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        throw std::runtime_error("Cannot create the peer's pipes");
    }
    process_->output.reset(from_child[0]);
    sim::core::UniqueFd child_out(from_child[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, child_out.get(), 1);
    const std::string path = own_folder() + "/quarrow_peer";
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    const int started = ::posix_spawn(&process_->pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        throw std::runtime_error("Cannot start " + path);
    }
    process_->running = true;
    // A peer that ends early must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

Peer::~Peer() {
    if (process_->running && finish("exit", std::chrono::milliseconds(5000)) == -1) {
        ::kill(process_->pid, SIGKILL);
        int status = 0;
        ::waitpid(process_->pid, &status, 0);
    }
}

std::string Peer::send(const std::string& command, std::chrono::milliseconds limit) {
    const std::string line = command + "\n";
    if (::write(process_->input.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string& pending = process_->pending;
    for (;;) {
        const auto end = pending.find('\n');
        if (end != std::string::npos) {
            std::string reply = pending.substr(0, end);
            pending.erase(0, end + 1);
            return reply;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return {};
        }
        pollfd ready{process_->output.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled <= 0) {
            return {};
        }
        char buffer[256];
        const ssize_t got = ::read(process_->output.get(), buffer, sizeof buffer);
        if (got <= 0) {
            return {};
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

int Peer::finish(const std::string& command, std::chrono::milliseconds limit) {
    const std::string line = command + "\n";
    [[maybe_unused]] const ssize_t written = ::write(process_->input.get(), line.data(), line.size());
    process_->input.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(process_->pid, &status, WNOHANG);
        if (done == process_->pid) {
            process_->running = false;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

#else

namespace {

wide_string own_folder() {
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        throw std::runtime_error("Cannot find the test program's folder");
    }
    wide_string text(path, length);
    return text.substr(0, text.find_last_of(L"\\/"));
}

} // namespace

struct Peer::Process {
    unique_handle process;
    unique_handle input;  // the peer's standard input
    unique_handle output; // the peer's standard output
    std::string pending;
    bool running = false;
};

Peer::Peer() : process_(std::make_unique<Process>()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    unique_handle child_in;
    unique_handle child_out;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        throw std::runtime_error("Cannot create the peer's pipes");
    }
    child_in.reset(read_end);
    process_->input.reset(write_end);
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        throw std::runtime_error("Cannot create the peer's pipes");
    }
    process_->output.reset(read_end);
    child_out.reset(write_end);
    // Only the child's ends are inherited.
    SetHandleInformation(process_->input.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(process_->output.get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in.get();
    startup.hStdOutput = child_out.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    wide_string path = own_folder() + L"\\quarrow_peer.exe";
    wide_string command_line = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info)) {
        throw std::runtime_error("Cannot start quarrow_peer.exe");
    }
    CloseHandle(info.hThread);
    process_->process.reset(info.hProcess);
    process_->running = true;
}

Peer::~Peer() {
    if (process_->running && finish("exit", std::chrono::milliseconds(5000)) == -1) {
        TerminateProcess(process_->process.get(), 1);
        WaitForSingleObject(process_->process.get(), 5000);
    }
}

std::string Peer::send(const std::string& command, std::chrono::milliseconds limit) {
    const std::string line = command + "\n";
    DWORD written = 0;
    if (!WriteFile(process_->input.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        return {};
    }
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
    std::string& pending = process_->pending;
    for (;;) {
        const auto end = pending.find('\n');
        if (end != std::string::npos) {
            std::string reply = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!reply.empty() && reply.back() == '\r') {
                reply.pop_back();
            }
            return reply;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(process_->output.get(), nullptr, 0, nullptr, &available, nullptr)) {
            return {}; // the peer ended
        }
        if (available == 0) {
            if (GetTickCount64() >= deadline) {
                return {};
            }
            Sleep(1);
            continue;
        }
        char buffer[256];
        DWORD got = 0;
        if (!ReadFile(process_->output.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) {
            return {};
        }
        pending.append(buffer, got);
    }
}

int Peer::finish(const std::string& command, std::chrono::milliseconds limit) {
    const std::string line = command + "\n";
    DWORD written = 0;
    WriteFile(process_->input.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    process_->input.reset();
    if (WaitForSingleObject(process_->process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        return -1;
    }
    process_->running = false;
    DWORD status = 0;
    GetExitCodeProcess(process_->process.get(), &status);
    return static_cast<int>(status);
}

#endif

} // namespace quarrow::test
