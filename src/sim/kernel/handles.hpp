#pragma once
// The simulated kernel's handle table as tests and the control actions see it.

#include "sim/api/types.hpp"

#include <cstddef>
#include <cstdint>

namespace sim::kernel {

// Handles open in this process (events, mutexes and files).
std::size_t open_handle_count() noexcept;

// How many WaitForSingleObject/WaitForMultipleObjects calls so far included the object behind `handle`
// (counted when each call starts); 0 for an unknown handle.
std::uint64_t wait_entries(HANDLE handle) noexcept;

} // namespace sim::kernel
