#include "platform/owners.hpp"
#include "setup/pass.hpp"

namespace quarrow::setup {

bool is_administrator() {
    SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
    unique_sid administrators;
    if (AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, administrators.put()) == FALSE) {
        return false;
    }
    // No token: the calling thread's effective token, where an unelevated administrator holds the
    // group for deny only and so is not a member.
    BOOL member = FALSE;
    return CheckTokenMembership(nullptr, administrators.get(), &member) != FALSE && member != FALSE;
}

} // namespace quarrow::setup
