#pragma once
// Control interface of the simulated machine's security: whether the caller's token holds the built-in
// Administrators group (an elevated administrator), and the security identifiers still allocated.

#include <cstddef>

namespace sim::security {

// The caller is an elevated administrator again; allocated identifiers stay allocated.
void reset();

void set_administrator(bool administrator);
bool administrator();

// Identifiers from AllocateAndInitializeSid not yet released with FreeSid.
std::size_t open_sid_count();

} // namespace sim::security
