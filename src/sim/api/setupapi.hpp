#pragma once
// Declarations of the simulated machine's setupapi interfaces (filled in with the device setup pass).

#include "sim/api/types.hpp"
