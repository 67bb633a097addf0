#pragma once
// Names of kernel objects. "Global\" names live in the machine's global namespace, "Local\" names and
// plain names in the session's namespace (the simulated machine has one session); both are shared by
// every process of the machine. A handle to a name that this process already holds shares the
// process's object.

#include "sim/kernel/call.hpp"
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

// What CreateEventW and CreateMutexW do after their fault. The name is checked first (failing with the
// error of name_key); then, under the kernel lock, the object that the name names is opened, or a new one
// is made through `make` (given the machine-wide state of a named object, null for an unnamed one), and
// the answer is its new handle, with ERROR_ALREADY_EXISTS as the last error when the object existed and
// ERROR_SUCCESS when it is new (`manual` and `initial` as open_named takes them; with `initial`, the
// creator of a new mutex owns it). Running out of memory fails with ERROR_NOT_ENOUGH_MEMORY.
HANDLE create_object(const Fail<HANDLE>& fail, LPCWSTR name, ObjectType type, bool manual, bool initial,
                     const ObjectMaker& make);

} // namespace sim::kernel
