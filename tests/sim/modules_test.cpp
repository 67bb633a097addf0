// ntdll's RtlNtStatusToDosError found through GetModuleHandleW and GetProcAddress, as Windows has it.

#include "platform/win32.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using StatusToError = ULONG(WINAPI*)(NTSTATUS);

StatusToError status_to_error() {
    const HMODULE ntdll = GetModuleHandleW(WIDE("NtDll.DLL"));
    if (ntdll == nullptr) {
        return nullptr;
    }
    const FARPROC proc = GetProcAddress(ntdll, "RtlNtStatusToDosError");
    StatusToError function = nullptr;
    static_assert(sizeof function == sizeof proc);
    std::memcpy(&function, &proc, sizeof function);
    return function;
}

TEST(Modules, NtStatusMapping) {
    const StatusToError convert = status_to_error();
    ASSERT_NE(convert, nullptr);
    struct Case {
        std::uint32_t status;
        ULONG error;
    };
    const Case cases[] = {
        {0x00000000, 0},   {0xC0000001, 31},   {0xC0000008, 6},    {0xC000000D, 87},  {0xC0000010, 1},
        {0xC0000017, 8},   {0xC0000022, 5},    {0xC000009D, 1167}, {0xC00000A3, 21},  {0xC00000BB, 50},
        {0xC0000120, 995}, {0x80000011, 170},  {0xC0000034, 2},    {0xC0000023, 122}, {0x00000103, 997},
        {0x80000005, 234}, {0x80000012, 259},  {0xC0000005, 998},  {0xC0000024, 6},   {0xC0000033, 123},
        {0xC0000035, 183}, {0xC000003A, 3},    {0xC0000043, 32},   {0xC0000095, 534}, {0xC000009A, 1450},
        {0xC00000B5, 121}, {0xC0000225, 1168}, {0xC0070005, 5},    {0x80070057, 87},  {0xC0FFEE01, 317},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(convert(static_cast<NTSTATUS>(c.status)), c.error) << std::hex << "status 0x" << c.status;
    }
}

TEST(Modules, UnknownModuleFailsWith126AndUnknownProcedureWith127) {
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(WIDE("quarrow-no-such-module.dll")), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    const HMODULE ntdll = GetModuleHandleW(WIDE("ntdll.dll"));
    ASSERT_NE(ntdll, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(ntdll, "QuarrowNoSuchProcedure"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

} // namespace
