#pragma once
// Windows and processes of the simulated machine: the foreground window, a window's process, class and
// title, and a process's image path. Only the calls that read; none sends a message but GetWindowTextW,
// which (as on Windows) asks the window of another process for its text and waits for its answer.

#include "sim/api/types.hpp"

constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_NAME_NATIVE = 0x00000001;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

HWND WINAPI GetForegroundWindow();
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process_id);
HWND WINAPI FindWindowExW(HWND parent, HWND child_after, LPCWSTR class_name, LPCWSTR window_name);
int WINAPI GetClassNameW(HWND window, LPWSTR class_name, int max_count);
int WINAPI InternalGetWindowText(HWND window, LPWSTR text, int max_count);
int WINAPI GetWindowTextW(HWND window, LPWSTR text, int max_count);
HANDLE WINAPI OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id);
BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exe_name, PDWORD size);
