#pragma once
// Security interfaces of the simulated machine: security identifiers and the token membership check.

#include "sim/api/types.hpp"

using PSID = PVOID;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;
static_assert(sizeof(SID_IDENTIFIER_AUTHORITY) == 6);

// Used as an initialiser, as the system header's brace list is: SID_IDENTIFIER_AUTHORITY a =
// SECURITY_NT_AUTHORITY;
constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY{{0, 0, 0, 0, 0, 5}};
constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 0x00000020;
constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 0x00000220;
constexpr DWORD DOMAIN_ALIAS_RID_USERS = 0x00000221;

constexpr DWORD ERROR_NO_IMPERSONATION_TOKEN = 1309;
constexpr DWORD ERROR_INVALID_SID = 1337;

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE sub_authority_count,
                                     DWORD sub_authority0, DWORD sub_authority1, DWORD sub_authority2,
                                     DWORD sub_authority3, DWORD sub_authority4, DWORD sub_authority5,
                                     DWORD sub_authority6, DWORD sub_authority7, PSID* sid);
BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member);
PVOID WINAPI FreeSid(PSID sid);
