#pragma once
// The one header through which library code reaches the operating system. On Windows it is the system's
// own headers; elsewhere it is the simulated machine's declarations of the same types, constants and
// functions, so that the library code reads and builds as the Windows code that it is.

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <winioctl.h>
#include <setupapi.h>
#include <cfgmgr32.h>
#include <newdev.h>
#include <devguid.h>
// mingw-w64's HID headers declare their functions without C linkage for C++.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
#include <hidclass.h>
}
// clang-format on
// Documented class property codes that mingw-w64's setupapi.h leaves out.
#ifndef SPCRP_UPPERFILTERS
#define SPCRP_UPPERFILTERS 0x00000011
#endif
#ifndef SPCRP_LOWERFILTERS
#define SPCRP_LOWERFILTERS 0x00000012
#endif
#define WIDE(text) L##text
#else
#include "sim/api/windows.hpp"
#define WIDE(text) u##text
#endif

#include <string>
#include <string_view>

// UTF-16 text as the system speaks it: WCHAR is the UTF-16 code unit on both platforms.
using wide_string = std::basic_string<WCHAR>;
using wide_view = std::basic_string_view<WCHAR>;
static_assert(sizeof(WCHAR) == 2, "WCHAR must be a UTF-16 code unit");
static_assert(sizeof(DWORD) == 4, "DWORD must be 32 bits");
