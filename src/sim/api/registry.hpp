#pragma once
// Declarations of the simulated machine's registry interfaces (filled in with the device setup pass).

#include "sim/api/types.hpp"
