#pragma once
// What a process holds on the simulated machine: kernel handles, device information sets, driver
// lists, registry keys, security identifiers, preparsed HID data, driver handles and threads. Reliability
// tests compare two such counts to prove that a piece of work released everything it took.

#if !defined(_WIN32)

#include <cstddef>
#include <string>

namespace quarrow::test {

struct Resources {
    std::size_t handles = 0;
    std::size_t device_sets = 0;
    std::size_t driver_lists = 0;
    std::size_t registry_keys = 0;
    std::size_t sids = 0;
    std::size_t preparsed = 0;
    std::size_t driver_handles = 0;
    std::size_t threads = 0;
};

Resources resources_now();

// The simulated function whose failure may leave one resource of that kind held (its own release was the
// call that failed), and how many of each kind `after` holds beyond `before`; empty when nothing is left
// but what `failed_release` allows.
std::string leaks(const Resources& before, const Resources& after, const std::string& failed_release = {});

// Threads of this process that are still running.
std::size_t thread_count();

// Whether the capture owner's machine-wide marker is free: creating it finds no other holder.
bool capture_marker_free();

} // namespace quarrow::test

#endif
