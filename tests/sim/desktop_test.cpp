// The simulated desktop: processes and windows made through the control call, and the Win32 calls that
// read them as a user-mode library does (the foreground window, its process, image path, class, title).

#include "platform/owners.hpp"
#include "platform/win32.hpp"
#include "sim/desktop/desktop.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using quarrow::unique_handle;
using quarrow::test::reset_machine;
using quarrow::test::sim_control;
using json = nlohmann::json;

class Desktop : public testing::Test {
protected:
    void TearDown() override { reset_machine(); }

    static DWORD process(const std::string& path, bool elevated = false, bool unreadable = false) {
        const json answer = sim_control(
            {{"action", "process"}, {"path", path}, {"elevated", elevated}, {"unreadable", unreadable}});
        EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        return answer["result"]["process"].get<DWORD>();
    }
    static HWND window(DWORD owner, const std::string& class_name, const std::string& title, bool front,
                       HWND parent = nullptr) {
        json request = {{"action", "window"}, {"process", owner}, {"class", class_name}, {"title", title}};
        if (parent != nullptr) {
            request["parent"] = reinterpret_cast<std::uintptr_t>(parent);
        } else {
            request["foreground"] = front;
        }
        const json answer = sim_control(request);
        EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
        return reinterpret_cast<HWND>(answer["result"]["window"].get<std::uintptr_t>());
    }
    static std::u16string image_of(DWORD id, DWORD access = PROCESS_QUERY_LIMITED_INFORMATION) {
        unique_handle handle(OpenProcess(access, FALSE, id));
        if (!handle) {
            const std::string code = "<error " + std::to_string(GetLastError()) + ">";
            return std::u16string(code.begin(), code.end());
        }
        WCHAR path[MAX_PATH];
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(handle.get(), 0, path, &size) == FALSE) {
            return u"<failed>";
        }
        return std::u16string(path, size);
    }
};

TEST_F(Desktop, TheForegroundWindowLeadsToItsProcessClassAndTitle) {
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    const DWORD terminal = process("C:\\Program Files\\WindowsApps\\wt.exe");
    const HWND front = window(terminal, "CASCADIA_HOSTING_WINDOW_CLASS", "PowerShell", true);
    ASSERT_EQ(GetForegroundWindow(), front);
    DWORD owner = 0;
    EXPECT_NE(GetWindowThreadProcessId(front, &owner), 0U);
    EXPECT_EQ(owner, terminal);
    EXPECT_EQ(image_of(owner), u"C:\\Program Files\\WindowsApps\\wt.exe");
    WCHAR text[64];
    ASSERT_EQ(GetClassNameW(front, text, 64), 29);
    EXPECT_EQ(std::u16string(text), u"CASCADIA_HOSTING_WINDOW_CLASS");
    ASSERT_EQ(InternalGetWindowText(front, text, 64), 10);
    EXPECT_EQ(std::u16string(text), u"PowerShell");
    // Cut to the buffer with its NUL, as the system does.
    ASSERT_EQ(InternalGetWindowText(front, text, 6), 5);
    EXPECT_EQ(std::u16string(text), u"Power");

    ASSERT_TRUE(sim_control({{"action", "window_title"},
                             {"window", reinterpret_cast<std::uintptr_t>(front)},
                             {"title", "vim notes.txt"}})["ok"]
                    .get<bool>());
    ASSERT_EQ(InternalGetWindowText(front, text, 64), 13);
    EXPECT_EQ(std::u16string(text), u"vim notes.txt");
    EXPECT_EQ(sim::desktop::messages_sent(), 0U);
}

TEST_F(Desktop, ElevatedProcessesOpenOnlyWithTheLeastRightAndProtectedOnesNotAtAll) {
    sim_control({{"action", "admin"}, {"admin", false}});
    const DWORD elevated = process("C:\\Windows\\regedit.exe", true);
    const DWORD protected_one = process("C:\\Windows\\System32\\secure.exe", false, true);
    EXPECT_EQ(image_of(elevated), u"C:\\Windows\\regedit.exe");
    EXPECT_EQ(image_of(elevated, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ), u"<error 5>");
    EXPECT_EQ(image_of(protected_one), u"<error 5>");
    EXPECT_EQ(image_of(12345), u"<error 87>");
    // An elevated caller opens an elevated process with any right.
    sim_control({{"action", "admin"}, {"admin", true}});
    EXPECT_EQ(image_of(elevated, PROCESS_QUERY_INFORMATION), u"C:\\Windows\\regedit.exe");
    EXPECT_EQ(sim::desktop::open_process_handles(), 0U);
}

TEST_F(Desktop, ImageNamesNeedRoomForTheirTerminator) {
    const DWORD id = process("C:\\a.exe");
    unique_handle handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    ASSERT_TRUE(handle);
    WCHAR path[16];
    DWORD size = 8; // "C:\a.exe" is 8 characters: no room for the NUL
    EXPECT_FALSE(QueryFullProcessImageNameW(handle.get(), 0, path, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    size = 9;
    ASSERT_TRUE(QueryFullProcessImageNameW(handle.get(), 0, path, &size));
    EXPECT_EQ(size, 8U);
    EXPECT_EQ(sim::desktop::open_process_handles(), 1U);
    handle.reset();
    EXPECT_EQ(sim::desktop::open_process_handles(), 0U);
}

// A store app: its frame belongs to the frame host, the app's own window is a child of another process.
TEST_F(Desktop, StoreAppFramesHoldTheAppsCoreWindowAsAChild) {
    const DWORD host = process("C:\\Windows\\System32\\ApplicationFrameHost.exe");
    const DWORD app = process("C:\\Program Files\\WindowsApps\\Microsoft.WindowsCalculator\\Calculator.exe");
    const HWND frame = window(host, "ApplicationFrameWindow", "Calculator", true);
    const HWND core = window(app, "Windows.UI.Core.CoreWindow", "Calculator", false, frame);
    EXPECT_EQ(GetForegroundWindow(), frame);
    EXPECT_EQ(FindWindowExW(frame, nullptr, u"windows.ui.core.corewindow", nullptr), core);
    EXPECT_EQ(FindWindowExW(frame, core, u"Windows.UI.Core.CoreWindow", nullptr), nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(core, &owner);
    EXPECT_EQ(owner, app);
    // A child window cannot come to the front.
    EXPECT_FALSE(
        sim_control({{"action", "foreground"}, {"window", reinterpret_cast<std::uintptr_t>(core)}})["ok"]
            .get<bool>());
}

TEST_F(Desktop, AnEndedProcessTakesItsWindowsAndTheFrontWithIt) {
    const DWORD id = process("C:\\game.exe");
    const HWND front = window(id, "GameWindow", "Game", true);
    ASSERT_TRUE(sim_control({{"action", "end_process"}, {"process", id}})["ok"].get<bool>());
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    DWORD owner = 0;
    EXPECT_EQ(GetWindowThreadProcessId(front, &owner), 0U);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(sim_control({{"action", "end_process"}, {"process", id}})["ok"].get<bool>());
}

// GetWindowTextW sends a message to another process's window and waits for a hung one; the text calls
// that read the window's own record do not.
TEST_F(Desktop, OnlyGetWindowTextWaitsForAHungWindow) {
    const DWORD id = process("C:\\busy.exe");
    const HWND front = window(id, "Busy", "Not Responding", true);
    ASSERT_TRUE(sim_control({{"action", "window_hung"},
                             {"window", reinterpret_cast<std::uintptr_t>(front)},
                             {"hung", true}})["ok"]
                    .get<bool>());
    WCHAR text[32];
    EXPECT_EQ(InternalGetWindowText(front, text, 32), 14);
    EXPECT_EQ(GetClassNameW(front, text, 32), 4);
    EXPECT_EQ(sim::desktop::messages_sent(), 0U);
    std::atomic<bool> answered{false};
    std::thread asker([&] {
        WCHAR sent[32];
        GetWindowTextW(front, sent, 32);
        answered = true;
    });
    while (sim::desktop::messages_sent() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(answered.load());
    sim::desktop::set_hung(front, false);
    asker.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(sim::desktop::messages_sent(), 1U);
}

TEST_F(Desktop, ControlRefusesWhatNamesNothing) {
    const struct {
        json request;
        std::string message;
    } cases[] = {
        {{{"action", "window"}, {"process", 999}, {"class", "X"}}, "No such process or parent window"},
        {{{"action", "foreground"}, {"window", 4}}, "No such top-level window"},
        {{{"action", "window_title"}, {"window", 4}, {"title", "x"}}, "No such window"},
        {{{"action", "process"}, {"path", ""}}, "Member path must hold 1 to 32767 characters, without NUL"},
        {{{"action", "process"}, {"path", "C:\\x.exe"}, {"admin", true}}, "Unknown member of process: admin"},
    };
    for (const auto& c : cases) {
        const json answer = sim_control(c.request);
        EXPECT_EQ(answer.value("message", ""), c.message) << c.request.dump();
        EXPECT_EQ(answer.value("code", 0), 87) << c.request.dump();
    }
    const json listing = sim_control({{"action", "desktop"}});
    EXPECT_EQ(listing["result"]["foreground"], nullptr);
    sim_control({{"action", "foreground"}, {"window", nullptr}});
}

} // namespace
