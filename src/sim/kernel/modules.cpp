// Modules: the machine has ntdll.dll loaded, with RtlNtStatusToDosError, and the program's own module.

#include "sim/api/kernel.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/objects.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace sim::kernel {
namespace {

struct StatusMapping {
    std::uint32_t status;
    DWORD error;
};

// NTSTATUS values and the Windows error codes that the system maps them to. Sorted by status.
constexpr StatusMapping status_mappings[] = {
    {0x00000000, 0},    // STATUS_SUCCESS
    {0x00000103, 997},  // STATUS_PENDING: ERROR_IO_PENDING
    {0x80000005, 234},  // STATUS_BUFFER_OVERFLOW: ERROR_MORE_DATA
    {0x80000011, 170},  // STATUS_DEVICE_BUSY: ERROR_BUSY
    {0x80000012, 259},  // STATUS_NO_MORE_ENTRIES: ERROR_NO_MORE_ITEMS
    {0xC0000001, 31},   // STATUS_UNSUCCESSFUL: ERROR_GEN_FAILURE
    {0xC0000002, 1},    // STATUS_NOT_IMPLEMENTED: ERROR_INVALID_FUNCTION
    {0xC0000005, 998},  // STATUS_ACCESS_VIOLATION: ERROR_NOACCESS
    {0xC0000008, 6},    // STATUS_INVALID_HANDLE
    {0xC000000D, 87},   // STATUS_INVALID_PARAMETER
    {0xC0000010, 1},    // STATUS_INVALID_DEVICE_REQUEST: ERROR_INVALID_FUNCTION
    {0xC0000017, 8},    // STATUS_NO_MEMORY: ERROR_NOT_ENOUGH_MEMORY
    {0xC0000022, 5},    // STATUS_ACCESS_DENIED
    {0xC0000023, 122},  // STATUS_BUFFER_TOO_SMALL: ERROR_INSUFFICIENT_BUFFER
    {0xC0000024, 6},    // STATUS_OBJECT_TYPE_MISMATCH: ERROR_INVALID_HANDLE
    {0xC0000033, 123},  // STATUS_OBJECT_NAME_INVALID: ERROR_INVALID_NAME
    {0xC0000034, 2},    // STATUS_OBJECT_NAME_NOT_FOUND: ERROR_FILE_NOT_FOUND
    {0xC0000035, 183},  // STATUS_OBJECT_NAME_COLLISION: ERROR_ALREADY_EXISTS
    {0xC000003A, 3},    // STATUS_OBJECT_PATH_NOT_FOUND: ERROR_PATH_NOT_FOUND
    {0xC0000043, 32},   // STATUS_SHARING_VIOLATION
    {0xC0000095, 534},  // STATUS_INTEGER_OVERFLOW: ERROR_ARITHMETIC_OVERFLOW
    {0xC000009A, 1450}, // STATUS_INSUFFICIENT_RESOURCES: ERROR_NO_SYSTEM_RESOURCES
    {0xC000009D, 1167}, // STATUS_DEVICE_NOT_CONNECTED
    {0xC00000A3, 21},   // STATUS_DEVICE_NOT_READY: ERROR_NOT_READY
    {0xC00000B5, 121},  // STATUS_IO_TIMEOUT: ERROR_SEM_TIMEOUT
    {0xC00000BB, 50},   // STATUS_NOT_SUPPORTED
    {0xC0000120, 995},  // STATUS_CANCELLED: ERROR_OPERATION_ABORTED
    {0xC0000225, 1168}, // STATUS_NOT_FOUND
};

static_assert(std::is_sorted(std::begin(status_mappings), std::end(status_mappings),
                             [](const StatusMapping& a, const StatusMapping& b) {
                                 return a.status < b.status;
                             }));

ULONG WINAPI rtl_nt_status_to_dos_error(NTSTATUS value) {
    const auto status = static_cast<std::uint32_t>(value);
    // Customer-defined values pass unchanged; values that wrap a Windows error code give that code.
    if ((status & 0x20000000) != 0) {
        return status;
    }
    if ((status & 0xFFFF0000) == 0x80070000 || (status & 0xFFFF0000) == 0xC0070000) {
        return status & 0xFFFF;
    }
    const auto* const it =
        std::lower_bound(std::begin(status_mappings), std::end(status_mappings), status,
                         [](const StatusMapping& m, std::uint32_t s) { return m.status < s; });
    return it != std::end(status_mappings) && it->status == status ? it->error : ERROR_MR_MID_NOT_FOUND;
}

// Module handles are addresses of these markers (module handles are not kernel handles).
struct ModuleMarker {
    char tag;
};
ModuleMarker program_module{'p'};
ModuleMarker ntdll_module{'n'};

HMODULE as_module(ModuleMarker& marker) {
    return reinterpret_cast<HMODULE>(&marker);
}

bool equal_folded(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= u'A' && x <= u'Z') {
            x = static_cast<char16_t>(x - u'A' + u'a');
        }
        if (y >= u'A' && y <= u'Z') {
            y = static_cast<char16_t>(y - u'A' + u'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

} // namespace

} // namespace sim::kernel

using namespace sim::kernel;

// A module name without an extension means the ".dll" of that name, as the loader reads it.
HMODULE WINAPI GetModuleHandleW(LPCWSTR module_name) {
    return call<HMODULE>("GetModuleHandleW", nullptr, [&](const Fail<HMODULE>& fail) {
        if (module_name == nullptr) {
            return as_module(program_module);
        }
        const std::u16string_view name(module_name);
        if (equal_folded(name, u"ntdll.dll") || equal_folded(name, u"ntdll")) {
            return as_module(ntdll_module);
        }
        return fail(ERROR_MOD_NOT_FOUND);
    });
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc_name) {
    return call<FARPROC>("GetProcAddress", nullptr, [&](const Fail<FARPROC>& fail) {
        if (module == as_module(ntdll_module) && proc_name != nullptr &&
            std::strcmp(proc_name, "RtlNtStatusToDosError") == 0) {
            // The caller casts back to the function's own type, as it does with the system's result.
            ULONG(WINAPI * function)(NTSTATUS) = &rtl_nt_status_to_dos_error;
            FARPROC result = nullptr;
            static_assert(sizeof result == sizeof function);
            std::memcpy(&result, &function, sizeof result);
            return result;
        }
        if (module != as_module(ntdll_module) && module != as_module(program_module)) {
            return fail(ERROR_MOD_NOT_FOUND);
        }
        return fail(ERROR_PROC_NOT_FOUND);
    });
}
