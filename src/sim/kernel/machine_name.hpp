#pragma once
// Named objects shared by every process of one simulated machine. The machine is a folder (from the
// environment variable QUARROW_SIM_MACHINE: a path, or a name under a per-user folder; one per-user
// default machine when it is unset) with two files per name and advisory locks that the operating
// system drops when a process ends:
//   - <name>.ref: every process that holds a handle to the name holds a shared lock on it, so the name
//     exists exactly while some process holds one; it records the object's type.
//   - <name>.state: one state byte. For a mutex, the owning process holds an exclusive lock while one
//     of its threads owns the mutex, and the byte tells whether the last owner released it; an owner
//     that ended without releasing (its thread or its whole process) left it abandoned. For an event,
//     the byte is the signaled state, read and written under a short exclusive lock.
//   - .guard: an exclusive lock around every creation, so that "exists" and "create" are one step.

#include "sim/core/unique_fd.hpp"
#include "sim/kernel/objects.hpp"

#include <memory>
#include <string>

namespace sim::kernel {

class MachineName {
public:
    // Opens `key` for an object of `type`, creating it when no process holds it: an event with the given
    // flags, a mutex owned by this process when `initial` is set (the caller then makes its thread the
    // owner). Called with the kernel lock held. On failure answers null with `error`
    // set (ERROR_INVALID_HANDLE when the name belongs to an object of another type).
    static std::shared_ptr<MachineName> open(const std::string& key, ObjectType type, bool manual,
                                             bool initial, bool& existed, DWORD& error);

    MachineName(core::UniqueFd ref, core::UniqueFd state, bool manual) noexcept;
    MachineName(const MachineName&) = delete;
    MachineName& operator=(const MachineName&) = delete;
    ~MachineName(); // gives up ownership (leaving the mutex abandoned) and the process's hold on the name

    bool manual() const noexcept { return manual_; }

    // Mutex ownership, with the kernel lock held. try_own never blocks.
    bool try_own(bool& abandoned) noexcept;
    bool owned() const noexcept { return owned_; }
    void release_ownership() noexcept;
    void abandon_ownership() noexcept;

    // Event state, with the kernel lock held. False when the state file cannot be used.
    bool take_signal(bool consume, bool& signaled) noexcept;
    bool store_signal(bool signaled) noexcept;

private:
    // Declared in this order so that the state file (and any ownership) goes before the hold on the name.
    core::UniqueFd ref_;
    core::UniqueFd state_;
    bool manual_;
    bool owned_ = false;
};

} // namespace sim::kernel
