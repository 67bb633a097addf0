#pragma once
// Names of kernel objects. "Global\" names live in the machine's global namespace, "Local\" names and
// plain names in the session's namespace (the simulated machine has one session); both are shared by
// every process of the machine. A handle to a name that this process already holds shares the
// process's object.

#include "sim/kernel/machine_name.hpp"
#include "sim/kernel/objects.hpp"

#include <functional>
#include <memory>
#include <string>

namespace sim::kernel {

// Turns an object name into its namespace key. An absent or empty name gives an empty key (an unnamed
// object). False with `error` set for a name the system refuses.
bool name_key(LPCWSTR name, std::string& key, DWORD& error);

using ObjectMaker = std::function<std::shared_ptr<KernelObject>(std::shared_ptr<MachineName>)>;

// Opens the object of `key` or creates it through `make`. Called with the kernel lock held. On failure
// answers null with `error` set (ERROR_INVALID_HANDLE when the name belongs to another type).
std::shared_ptr<KernelObject> open_named(const std::string& key, ObjectType type, bool manual, bool initial,
                                         const ObjectMaker& make, bool& existed, DWORD& error);

} // namespace sim::kernel
