#include "sim/desktop/desktop.hpp"

#include "sim/api/kernel.hpp"
#include "sim/api/user.hpp"
#include "sim/core/failure.hpp"
#include "sim/core/faults.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/objects.hpp"
#include "sim/security/security.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace sim::desktop {
namespace {

struct Process {
    DWORD id = 0;
    DWORD thread = 0;
    NewProcess made; // what it was made with
    std::atomic<bool> ended{false};
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<Process> process;
    HWND parent = nullptr;
    std::u16string class_name;
    std::u16string title;
    bool hung = false;
};

struct State {
    std::mutex mutex;
    std::condition_variable answered; // a window stopped being hung, went away, or the desktop was reset
    std::vector<std::shared_ptr<Process>> processes;
    std::vector<Window> windows; // in the order they were created
    // Changed under the mutex, read without it: asking for the window in front is as cheap as on Windows.
    std::atomic<HWND> foreground{nullptr};
    DWORD next_process = 1000;
    DWORD next_thread = 5000;
    std::uintptr_t next_window = 0x10010;
    std::uint64_t generation = 0; // counts resets
    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::size_t> open_handles{0};
};

State& state() {
    static core::Immortal<State> instance;
    return instance.get();
}

// Called with the desktop's lock held.
Window* find_window(State& s, HWND handle) {
    const auto it =
        std::find_if(s.windows.begin(), s.windows.end(), [&](const Window& w) { return w.handle == handle; });
    return it == s.windows.end() ? nullptr : &*it;
}

std::shared_ptr<Process> find_process(State& s, DWORD id) {
    const auto it = std::find_if(s.processes.begin(), s.processes.end(),
                                 [&](const std::shared_ptr<Process>& p) { return p->id == id; });
    return it == s.processes.end() ? nullptr : *it;
}

// Removes a window and every window below it; called with the desktop's lock held.
void remove_window(State& s, HWND handle) {
    std::vector<HWND> gone{handle};
    for (std::size_t i = 0; i < gone.size(); ++i) {
        for (const Window& w : s.windows) {
            if (w.parent == gone[i]) {
                gone.push_back(w.handle);
            }
        }
    }
    std::erase_if(s.windows, [&](const Window& w) {
        return std::find(gone.begin(), gone.end(), w.handle) != gone.end();
    });
    if (std::find(gone.begin(), gone.end(), s.foreground.load()) != gone.end()) {
        s.foreground = nullptr;
    }
    s.answered.notify_all();
}

// A handle of a process as OpenProcess gives it: signaled once the process has ended.
class ProcessHandle final : public kernel::KernelObject {
public:
    static constexpr kernel::ObjectType object_type = kernel::ObjectType::process;

    explicit ProcessHandle(std::shared_ptr<Process> opened) noexcept
        : KernelObject(object_type), process(std::move(opened)) {
        ++state().open_handles;
    }
    ~ProcessHandle() override { --state().open_handles; }

    kernel::Acquired try_acquire(kernel::ThreadRecord&) override {
        return process->ended ? kernel::Acquired::signaled : kernel::Acquired::no;
    }
    // Its end is not notified to waiters: they look again now and then.
    bool machine_wide() const noexcept override { return true; }

    const std::shared_ptr<Process> process;
};

// Copies `text` into the caller's buffer of `max_count` units as the text functions do: cut to fit with
// its terminating NUL; answers the units copied.
int copy_text(const std::u16string& text, LPWSTR buffer, int max_count) {
    if (buffer == nullptr || max_count <= 0) {
        return 0;
    }
    const std::size_t count = std::min(text.size(), static_cast<std::size_t>(max_count - 1));
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return static_cast<int>(count);
}

bool same_class(std::u16string_view a, std::u16string_view b) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

} // namespace

DWORD create_process(const NewProcess& wanted) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    auto process = std::make_shared<Process>();
    process->id = s.next_process;
    process->thread = s.next_thread;
    process->made = wanted;
    s.next_process += 4;
    s.next_thread += 4;
    s.processes.push_back(process);
    return process->id;
}

bool end_process(DWORD process) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const std::shared_ptr<Process> found = find_process(s, process);
    if (found == nullptr || found->ended) {
        return false;
    }
    found->ended = true;
    std::vector<HWND> own;
    for (const Window& w : s.windows) {
        if (w.process == found) {
            own.push_back(w.handle);
        }
    }
    for (HWND handle : own) {
        if (find_window(s, handle) != nullptr) {
            remove_window(s, handle);
        }
    }
    return true;
}

HWND create_window(const NewWindow& wanted) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const std::shared_ptr<Process> process = find_process(s, wanted.process);
    if (process == nullptr || process->ended ||
        (wanted.parent != nullptr && find_window(s, wanted.parent) == nullptr)) {
        return nullptr;
    }
    Window window;
    window.handle = reinterpret_cast<HWND>(s.next_window);
    s.next_window += 0x10;
    window.process = process;
    window.parent = wanted.parent;
    window.class_name = wanted.class_name;
    window.title = wanted.title;
    s.windows.push_back(std::move(window));
    return s.windows.back().handle;
}

bool destroy_window(HWND window) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (find_window(s, window) == nullptr) {
        return false;
    }
    remove_window(s, window);
    return true;
}

bool set_foreground(HWND window) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (window != nullptr) {
        const Window* found = find_window(s, window);
        if (found == nullptr || found->parent != nullptr) {
            return false;
        }
    }
    s.foreground = window;
    return true;
}

bool set_title(HWND window, std::u16string title) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    Window* found = find_window(s, window);
    if (found == nullptr) {
        return false;
    }
    found->title = std::move(title);
    return true;
}

bool set_hung(HWND window, bool hung) {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    Window* found = find_window(s, window);
    if (found == nullptr) {
        return false;
    }
    found->hung = hung;
    s.answered.notify_all();
    return true;
}

std::uint64_t messages_sent() noexcept {
    return state().messages.load();
}

std::size_t open_process_handles() noexcept {
    return state().open_handles.load();
}

std::vector<ProcessInfo> processes() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    std::vector<ProcessInfo> all;
    for (const auto& p : s.processes) {
        all.push_back({p->id, p->made.path, p->made.elevated, p->made.unreadable, p->ended.load()});
    }
    return all;
}

std::vector<WindowInfo> windows() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    std::vector<WindowInfo> all;
    for (const Window& w : s.windows) {
        all.push_back({w.handle, w.process->id, w.parent, w.class_name, w.title, w.hung});
    }
    return all;
}

HWND foreground() noexcept {
    return state().foreground.load(std::memory_order_acquire);
}

void reset() {
    State& s = state();
    const std::lock_guard lock(s.mutex);
    for (const auto& p : s.processes) {
        p->ended = true;
    }
    s.processes.clear();
    s.windows.clear();
    s.foreground = nullptr;
    ++s.generation;
    s.messages = 0;
    s.answered.notify_all();
}

} // namespace sim::desktop

using namespace sim::desktop;
using sim::core::Fail;

HWND WINAPI GetForegroundWindow() {
    // As on Windows, it sets no last error: a fault injected for it makes it answer no window.
    if (sim::faults::take("GetForegroundWindow")) {
        return nullptr;
    }
    return foreground();
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id) {
    const Fail<DWORD> fail(0);
    if (const auto fault = sim::faults::take("GetWindowThreadProcessId")) {
        return fail(*fault);
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const Window* found = find_window(s, window);
    if (found == nullptr) {
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    if (process_id != nullptr) {
        *process_id = found->process->id;
    }
    return found->process->thread;
}

HWND WINAPI FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name) {
    const Fail<HWND> fail(nullptr);
    if (const auto fault = sim::faults::take("FindWindowExW")) {
        return fail(*fault);
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if ((parent != nullptr && find_window(s, parent) == nullptr) ||
        (child_after != nullptr && find_window(s, child_after) == nullptr)) {
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    bool after = child_after == nullptr;
    for (const Window& w : s.windows) {
        if (w.parent != parent) {
            continue;
        }
        if (!after) {
            after = w.handle == child_after;
            continue;
        }
        if ((class_name == nullptr || same_class(w.class_name, class_name)) &&
            (window_name == nullptr || w.title == std::u16string_view(window_name))) {
            SetLastError(ERROR_SUCCESS);
            return w.handle;
        }
    }
    return fail(ERROR_FILE_NOT_FOUND);
}

int WINAPI GetClassNameW(HWND window, LPWSTR class_name, int max_count) {
    const Fail<int> fail(0);
    if (const auto fault = sim::faults::take("GetClassNameW")) {
        return fail(*fault);
    }
    if (class_name == nullptr || max_count <= 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const Window* found = find_window(s, window);
    if (found == nullptr) {
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    return copy_text(found->class_name, class_name, max_count);
}

int WINAPI InternalGetWindowText(HWND window, LPWSTR text, int max_count) {
    const Fail<int> fail(0);
    if (const auto fault = sim::faults::take("InternalGetWindowText")) {
        return fail(*fault);
    }
    State& s = state();
    const std::lock_guard lock(s.mutex);
    const Window* found = find_window(s, window);
    if (found == nullptr) {
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    SetLastError(ERROR_SUCCESS);
    return copy_text(found->title, text, max_count);
}

int WINAPI GetWindowTextW(HWND window, LPWSTR text, int max_count) {
    const Fail<int> fail(0);
    if (const auto fault = sim::faults::take("GetWindowTextW")) {
        return fail(*fault);
    }
    State& s = state();
    std::unique_lock lock(s.mutex);
    if (find_window(s, window) == nullptr) {
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    // WM_GETTEXT to another process's window: the caller waits for the answer.
    ++s.messages;
    const std::uint64_t generation = s.generation;
    s.answered.wait(lock, [&] {
        const Window* found = find_window(s, window);
        return s.generation != generation || found == nullptr || !found->hung;
    });
    const Window* found = find_window(s, window);
    if (found == nullptr) {
        return fail(ERROR_INVALID_WINDOW_HANDLE);
    }
    SetLastError(ERROR_SUCCESS);
    return copy_text(found->title, text, max_count);
}

HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL, DWORD process_id) {
    const Fail<HANDLE> fail(nullptr);
    if (const auto fault = sim::faults::take("OpenProcess")) {
        return fail(*fault);
    }
    std::shared_ptr<Process> process;
    {
        State& s = state();
        const std::lock_guard lock(s.mutex);
        process = find_process(s, process_id);
        if (process == nullptr || process->ended) {
            return fail(ERROR_INVALID_PARAMETER);
        }
        constexpr DWORD least = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
        if (process->made.unreadable ||
            (process->made.elevated && !sim::security::administrator() && (desired_access & ~least) != 0)) {
            return fail(ERROR_ACCESS_DENIED);
        }
    }
    auto object = std::make_shared<ProcessHandle>(std::move(process));
    const std::lock_guard lock(sim::kernel::kernel_lock());
    SetLastError(ERROR_SUCCESS);
    return sim::kernel::insert_handle(std::move(object));
}

BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name, PDWORD size) {
    if (const auto fault = sim::faults::take("QueryFullProcessImageNameW")) {
        return sim::core::fail(*fault);
    }
    if (flags != 0 || exe_name == nullptr || size == nullptr) {
        return sim::core::fail(ERROR_INVALID_PARAMETER);
    }
    std::shared_ptr<Process> opened;
    {
        const std::lock_guard lock(sim::kernel::kernel_lock());
        const std::shared_ptr<sim::kernel::KernelObject>* entry = sim::kernel::find_entry(process);
        if (entry == nullptr || (*entry)->type != ProcessHandle::object_type) {
            return sim::core::fail(ERROR_INVALID_HANDLE);
        }
        opened = static_cast<const ProcessHandle*>(entry->get())->process;
    }
    const std::u16string& path = opened->made.path;
    if (*size <= path.size()) {
        return sim::core::fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(path.begin(), path.end(), exe_name);
    exe_name[path.size()] = 0;
    *size = static_cast<DWORD>(path.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
