#include "sim/security/security.hpp"

#include "sim/api/kernel.hpp"
#include "sim/api/security.hpp"
#include "sim/core/failure.hpp"
#include "sim/core/faults.hpp"
#include "sim/core/immortal.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace sim::security {
namespace {

struct Sid {
    BYTE revision = 1;
    BYTE sub_authority_count = 0;
    SID_IDENTIFIER_AUTHORITY authority{};
    DWORD sub_authorities[8]{};
};

struct State {
    std::atomic<bool> administrator{true};
    std::mutex mutex;
    std::vector<std::unique_ptr<Sid>> sids;
};

State& state() {
    static core::Immortal<State> instance;
    return instance.get();
}

bool same_authority(const SID_IDENTIFIER_AUTHORITY& a, const SID_IDENTIFIER_AUTHORITY& b) {
    return std::equal(std::begin(a.Value), std::end(a.Value), std::begin(b.Value));
}

bool is_builtin(const Sid& sid, DWORD alias) {
    return same_authority(sid.authority, SECURITY_NT_AUTHORITY) && sid.sub_authority_count == 2 &&
           sid.sub_authorities[0] == SECURITY_BUILTIN_DOMAIN_RID && sid.sub_authorities[1] == alias;
}

} // namespace

void reset() {
    state().administrator = true;
}
void set_administrator(bool administrator) {
    state().administrator = administrator;
}
bool administrator() {
    return state().administrator;
}

std::size_t open_sid_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.sids.size();
}

} // namespace sim::security

using namespace sim::security;

// The functions below share no one opening: each asks for its injected fault first, but then
// AllocateAndInitializeSid builds the identifier before it takes the lock, CheckTokenMembership checks two
// arguments with two codes before it takes it, and FreeSid answers a failure with the identifier it was
// given and leaves the last error alone. What they share is the failure of a BOOL and the look-up.
namespace {

using sim::core::fail;

// The look-up that follows the opening of the functions given an identifier: under the lock,
// `body(s, asked)` answers with the allocated identifier that `sid` points to, null when it points to
// none; the body gives its own failure for null.
template <typename Body> auto with_sid(PSID sid, Body&& body) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto it =
        std::find_if(s.sids.begin(), s.sids.end(), [&](const auto& owned) { return owned.get() == sid; });
    return body(s, it == s.sids.end() ? nullptr : it->get());
}

} // namespace

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE sub_authority_count,
                                     DWORD sub_authority0, DWORD sub_authority1, DWORD sub_authority2,
                                     DWORD sub_authority3, DWORD sub_authority4, DWORD sub_authority5,
                                     DWORD sub_authority6, DWORD sub_authority7, PSID* sid) {
    if (const auto fault = sim::faults::take("AllocateAndInitializeSid")) {
        return fail(*fault);
    }
    if (authority == nullptr || sid == nullptr || sub_authority_count > 8) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    auto created = std::make_unique<Sid>();
    created->sub_authority_count = sub_authority_count;
    created->authority = *authority;
    const DWORD all[8] = {sub_authority0, sub_authority1, sub_authority2, sub_authority3,
                          sub_authority4, sub_authority5, sub_authority6, sub_authority7};
    std::copy(all, all + sub_authority_count, created->sub_authorities);
    State& s = state();
    std::lock_guard lock(s.mutex);
    *sid = created.get();
    s.sids.push_back(std::move(created));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL is_member) {
    if (const auto fault = sim::faults::take("CheckTokenMembership")) {
        return fail(*fault);
    }
    // The machine has no impersonation tokens: only the caller's own effective token can be asked.
    if (token != nullptr) {
        return fail(ERROR_NO_IMPERSONATION_TOKEN);
    }
    if (is_member == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    return with_sid(sid, [&](const State& s, const Sid* asked) {
        if (asked == nullptr) {
            return fail(ERROR_INVALID_SID);
        }
        // Every caller is a member of Users; Administrators only while elevated.
        *is_member = (is_builtin(*asked, DOMAIN_ALIAS_RID_USERS) ||
                      (is_builtin(*asked, DOMAIN_ALIAS_RID_ADMINS) && s.administrator))
                         ? TRUE
                         : FALSE;
        return TRUE;
    });
}

PVOID WINAPI FreeSid(PSID sid) {
    if (sim::faults::take("FreeSid")) {
        return sid;
    }
    return with_sid(sid, [&](State& s, const Sid* freed) -> PVOID {
        if (freed == nullptr) {
            return sid;
        }
        std::erase_if(s.sids, [&](const auto& owned) { return owned.get() == freed; });
        return nullptr;
    });
}
