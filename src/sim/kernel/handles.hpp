#pragma once
// The simulated kernel's handle table as tests and the control actions see it.

#include "sim/api/types.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::kernel {

// Handles open in this process (events, mutexes and files).
std::size_t open_handle_count() noexcept;

// The handles open in this process, oldest first.
std::vector<HANDLE> open_handle_list();

// How many WaitForSingleObject/WaitForMultipleObjects calls so far included the object behind `handle`
// (counted when each call starts); 0 for an unknown handle.
std::uint64_t wait_entries(HANDLE handle) noexcept;

} // namespace sim::kernel
