// The configuration manager's view of a devnode: its status bits and problem number.

#include "sim/setupapi/state.hpp"

using namespace sim::setupapi;
using namespace sim::setupapi::detail;

CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG status, PULONG problem_number, DEVINST devnode, ULONG flags) {
    // The configuration manager answers a CONFIGRET and leaves the thread's last error alone: an injected
    // fault is the CONFIGRET to answer. The pointers and flags are checked before the lock.
    if (const auto fault = enter("CM_Get_DevNode_Status")) {
        return *fault;
    }
    if (status == nullptr || problem_number == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    const Device* node = find_device(s, devnode);
    if (devnode == 0) {
        return CR_INVALID_DEVNODE;
    }
    if (node == nullptr || !node->present) {
        return CR_NO_SUCH_DEVNODE;
    }
    *status = node->status;
    *problem_number = node->problem;
    return CR_SUCCESS;
}
