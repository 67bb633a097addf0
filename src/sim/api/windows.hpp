#pragma once
// The simulated machine's declarations of the Windows interfaces that the library uses: only those, with
// the documented values, signatures and structure sizes. Included through platform/win32.hpp only.

#include "sim/api/hid.hpp"
#include "sim/api/kernel.hpp"
#include "sim/api/registry.hpp"
#include "sim/api/security.hpp"
#include "sim/api/setupapi.hpp"
#include "sim/api/types.hpp"
#include "sim/api/user.hpp"
