#pragma once
// Declarations of the simulated machine's security interfaces (filled in with the device setup pass).

#include "sim/api/types.hpp"
