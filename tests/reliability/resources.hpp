#pragma once
// What a process holds on the simulated machine: kernel handles, device information sets, driver
// lists, registry keys, security identifiers, preparsed HID data, driver handles and threads. Reliability
// tests compare two such counts to prove that a piece of work released everything it took.

#if !defined(_WIN32)

#include "control_call/resources.hpp"
#include "support/capture_marker.hpp"

#include <string>

namespace quarrow::test {

using control_call::Resources;
// The count after a piece of work that began at `baseline` (threads that are ending are waited for).
using control_call::resources_after;
using control_call::resources_now;

// The simulated function whose failure may leave one resource of that kind held (its own release was the
// call that failed), and how many of each kind `after` holds beyond `before`; empty when nothing is left
// but what `failed_release` allows.
std::string leaks(const Resources& before, const Resources& after, const std::string& failed_release = {});

} // namespace quarrow::test

#endif
