#if !defined(_WIN32)

#include "watchdog.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <filesystem>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarrow::test {
namespace {

// Asks gdb to print every thread's stack; false when gdb is missing or cannot attach (a machine that
// forbids tracing).
bool stacks_through_gdb() {
    const pid_t self = ::getpid();
    // Lets a child trace this process where the Yama module restricts tracing to ancestors.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(self);
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        ::execlp("gdb", "gdb", "-q", "-batch", "-nx", "-p", pid.c_str(), "-ex", "thread apply all bt",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void print_own_stack(int) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char header[64];
    const int length =
        std::snprintf(header, sizeof header, "--- thread %ld\n", static_cast<long>(::gettid()));
    if (length > 0) {
        [[maybe_unused]] const auto written =
            ::write(STDERR_FILENO, header, static_cast<std::size_t>(length));
    }
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

// Each thread prints its own stack from a signal handler.
void stacks_through_signals() {
    struct sigaction action {};
    action.sa_handler = &print_own_stack;
    ::sigaction(SIGUSR2, &action, nullptr);
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const long tid = std::stol(it->path().filename().string());
        ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR2);
        ::usleep(100000);
    }
}

} // namespace

void print_every_stack() {
    if (!stacks_through_gdb()) {
        std::fputs("gdb could not attach; every thread prints its own stack\n", stderr);
        stacks_through_signals();
    }
}

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what)
    : what_(std::move(what)), thread_([this, limit] { watch(limit); }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard lock(mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
}

void Watchdog::now_running(std::string what) {
    const std::lock_guard lock(mutex_);
    what_ = std::move(what);
}

void Watchdog::watch(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (done_changed_.wait_for(lock, limit, [this] { return done_; })) {
        return;
    }
    std::fprintf(stderr, "\nWATCHDOG: no progress after %lld ms in: %s\nStacks of every thread:\n",
                 static_cast<long long>(limit.count()), what_.c_str());
    std::fflush(stderr);
    print_every_stack();
    std::fflush(stderr);
    std::_Exit(3);
}

} // namespace quarrow::test

#endif
