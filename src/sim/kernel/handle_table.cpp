// The process's handle table: each handle shares ownership of its object. Handle values are never
// reused, so a handle closed twice or made up is always refused.

#include "sim/api/kernel.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/call.hpp"
#include "sim/kernel/kernel.hpp"
#include "sim/kernel/objects.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace sim::kernel {
namespace {

struct HandleTable {
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x1000; // multiples of 4, as Windows hands them out
};

HandleTable& table() {
    static core::Immortal<HandleTable> instance;
    return instance.get();
}

} // namespace

HANDLE insert_handle(std::shared_ptr<KernelObject> object) {
    HandleTable& t = table();
    const std::uintptr_t value = t.next;
    t.objects.emplace(value, std::move(object));
    t.next += 4;
    // Handles are numbers that the table hands out as the platform's opaque pointer type.
    return reinterpret_cast<HANDLE>(value); // NOLINT(performance-no-int-to-ptr)
}

const std::shared_ptr<KernelObject>* find_entry(HANDLE handle) noexcept {
    const auto& objects = table().objects;
    const auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == objects.end() ? nullptr : &it->second;
}

std::shared_ptr<KernelObject> find_object(HANDLE handle) {
    const std::shared_ptr<KernelObject>* entry = find_entry(handle);
    return entry == nullptr ? nullptr : *entry;
}

std::size_t open_handle_count() noexcept {
    std::lock_guard lock(kernel_lock());
    return table().objects.size();
}

std::vector<HANDLE> open_handle_list() {
    std::vector<std::uintptr_t> values;
    {
        std::lock_guard lock(kernel_lock());
        values.reserve(table().objects.size());
        for (const auto& [value, object] : table().objects) {
            values.push_back(value);
        }
    }
    std::sort(values.begin(), values.end());
    std::vector<HANDLE> handles;
    handles.reserve(values.size());
    for (const std::uintptr_t value : values) {
        handles.push_back(reinterpret_cast<HANDLE>(value)); // NOLINT(performance-no-int-to-ptr)
    }
    return handles;
}

std::uint64_t wait_entries(HANDLE handle) noexcept {
    std::lock_guard lock(kernel_lock());
    const std::shared_ptr<KernelObject>* entry = find_entry(handle);
    return entry == nullptr ? 0 : (*entry)->wait_entries;
}

} // namespace sim::kernel

// Not a call_on: a handle of any type closes, its entry leaves the table, and the object goes only after
// the lock has been released.
BOOL WINAPI CloseHandle(HANDLE handle) {
    using namespace sim::kernel;
    return call<BOOL>("CloseHandle", FALSE, [&](const Fail<BOOL>& fail) {
        std::shared_ptr<KernelObject> object;
        {
            std::lock_guard lock(kernel_lock());
            auto& objects = table().objects;
            const auto it = objects.find(reinterpret_cast<std::uintptr_t>(handle));
            if (it == objects.end()) {
                return fail(ERROR_INVALID_HANDLE);
            }
            object = std::move(it->second);
            objects.erase(it);
        }
        // The last handle's object goes here, outside the lock (a file object may call back into the
        // kernel).
        object.reset();
        return TRUE;
    });
}
