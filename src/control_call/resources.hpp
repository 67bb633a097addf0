#pragma once
// What a process holds on the simulated machine: kernel handles, device information sets, driver lists,
// registry keys, security identifiers, preparsed HID data, handles of the driver double and threads.
// Programs that prove a piece of work released everything it took (the reliability tests, the fuzzers)
// compare two such counts. Header only: nothing of it is part of the library.

#include "driver_double/scripting.hpp"
#include "sim/hid/hid.hpp"
#include "sim/kernel/handles.hpp"
#include "sim/registry/registry.hpp"
#include "sim/security/security.hpp"
#include "sim/setupapi/machine.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace control_call {

struct Resources {
    std::size_t handles = 0;
    std::size_t device_sets = 0;
    std::size_t driver_lists = 0;
    std::size_t registry_keys = 0;
    std::size_t sids = 0;
    std::size_t preparsed = 0;
    std::size_t driver_handles = 0;
    std::size_t threads = 0;

    // Whether anything here exceeds `baseline`. A count below it is no leak: a thread that an earlier
    // piece of work joined may still have been in the system's list when `baseline` was taken.
    bool exceeds(const Resources& baseline) const {
        return handles > baseline.handles || device_sets > baseline.device_sets ||
               driver_lists > baseline.driver_lists || registry_keys > baseline.registry_keys ||
               sids > baseline.sids || preparsed > baseline.preparsed ||
               driver_handles > baseline.driver_handles || threads > baseline.threads;
    }

    std::string describe() const {
        return "handles " + std::to_string(handles) + ", device sets " + std::to_string(device_sets) +
               ", driver lists " + std::to_string(driver_lists) + ", registry keys " +
               std::to_string(registry_keys) + ", SIDs " + std::to_string(sids) + ", preparsed data " +
               std::to_string(preparsed) + ", driver handles " + std::to_string(driver_handles) +
               ", threads " + std::to_string(threads);
    }
};

// The threads of this process, as the system lists them.
inline std::size_t thread_count() {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++count;
    }
    return count;
}

inline Resources resources_now() {
    Resources now;
    now.handles = sim::kernel::open_handle_count();
    now.device_sets = sim::setupapi::open_set_count();
    now.driver_lists = sim::setupapi::open_driver_list_count();
    now.registry_keys = sim::registry::open_key_count();
    now.sids = sim::security::open_sid_count();
    now.preparsed = sim::hid::open_preparsed_count();
    now.driver_handles = quarrow::driver_double::open_driver_handles();
    now.threads = thread_count();
    return now;
}

// The thread count once threads that were joined have left the system's list, which they do a moment
// after the join returns, and later on a busy machine: while the count exceeds `before`, it is looked at
// again every millisecond, up to a second's worth of looks. A thread that still runs stays in the list.
inline std::size_t threads_after(std::size_t before) {
    constexpr int looks = 1000;
    std::size_t count = thread_count();
    for (int i = 0; i < looks && count > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = thread_count();
    }
    return count;
}

// The count after a piece of work that began at `baseline`, once its joined threads have left the
// system's list.
inline Resources resources_after(const Resources& baseline) {
    threads_after(baseline.threads);
    return resources_now();
}

} // namespace control_call
