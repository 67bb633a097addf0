#pragma once
// One RAII owner per kind of system resource. Each owner releases its resource with the right function,
// exactly once, and only when the value is a real one (a handle neither null nor INVALID_HANDLE_VALUE).
// A handle that fails to close is noted for the thread (close_failure.hpp).

#include "platform/close_failure.hpp"
#include "platform/win32.hpp"

#include <utility>

namespace quarrow {

// Owner of one value released by Traits::release when Traits::is_valid holds. Most traits are empty
// and their functions static; traits that carry state (a release function chosen at run time) are kept
// beside the value and move with it.
template <typename Traits> class unique_resource {
public:
    using value_type = typename Traits::value_type;

    unique_resource() noexcept = default;
    explicit unique_resource(value_type value, Traits traits = Traits()) noexcept
        : value_(value), traits_(std::move(traits)) {}
    unique_resource(const unique_resource&) = delete;
    unique_resource& operator=(const unique_resource&) = delete;
    unique_resource(unique_resource&& other) noexcept : value_(other.release()), traits_(other.traits_) {}
    unique_resource& operator=(unique_resource&& other) noexcept {
        if (this != &other) {
            reset(other.release());
            traits_ = other.traits_;
        }
        return *this;
    }
    ~unique_resource() { reset(); }

    value_type get() const noexcept { return value_; }
    bool valid() const noexcept { return Traits::is_valid(value_); }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership without releasing.
    value_type release() noexcept { return std::exchange(value_, Traits::empty()); }

    void reset(value_type value = Traits::empty()) noexcept {
        const value_type old = std::exchange(value_, value);
        if (Traits::is_valid(old)) {
            traits_.release(old);
        }
    }

    // For functions that hand out a resource through an out-parameter.
    value_type* put() noexcept {
        reset();
        return &value_;
    }

private:
    value_type value_ = Traits::empty();
    [[no_unique_address]] Traits traits_{};
};

struct handle_traits {
    using value_type = HANDLE;
    static value_type empty() noexcept { return nullptr; }
    static bool is_valid(value_type handle) noexcept {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void release(value_type handle) noexcept { note_if_not_closed(CloseHandle(handle)); }
};
using unique_handle = unique_resource<handle_traits>;

// A handle of a named kernel object. While any handle of it stays open its name stays taken for the
// whole machine, so a close that fails is noted and tried once more. Not after ERROR_INVALID_HANDLE:
// the value was no open handle then, and by now it may name another object of the process.
struct named_handle_traits : handle_traits {
    static void release(value_type handle) noexcept {
        if (CloseHandle(handle) != FALSE) {
            return;
        }
        // Read first: noting it may reach the thread's storage, which may reset the last error.
        const DWORD error = GetLastError();
        note_close_failure(error);
        if (error != ERROR_INVALID_HANDLE) {
            CloseHandle(handle);
        }
    }
};
using unique_named_handle = unique_resource<named_handle_traits>;

// A registry key; SetupDiOpenClassRegKeyExW reports failure as INVALID_HANDLE_VALUE.
struct hkey_traits {
    using value_type = HKEY;
    static value_type empty() noexcept { return nullptr; }
    static bool is_valid(value_type key) noexcept {
        return key != nullptr && key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    }
    static void release(value_type key) noexcept { RegCloseKey(key); }
};
using unique_hkey = unique_resource<hkey_traits>;

// A device information set.
struct devinfo_traits {
    using value_type = HDEVINFO;
    static value_type empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool is_valid(value_type set) noexcept { return set != nullptr && set != INVALID_HANDLE_VALUE; }
    static void release(value_type set) noexcept { SetupDiDestroyDeviceInfoList(set); }
};
using unique_devinfo = unique_resource<devinfo_traits>;

// A security identifier from AllocateAndInitializeSid.
struct sid_traits {
    using value_type = PSID;
    static value_type empty() noexcept { return nullptr; }
    static bool is_valid(value_type sid) noexcept { return sid != nullptr; }
    static void release(value_type sid) noexcept { FreeSid(sid); }
};
using unique_sid = unique_resource<sid_traits>;

// Ownership of a mutex that a wait obtained: released with ReleaseMutex (the handle has its own owner).
struct mutex_ownership_traits {
    using value_type = HANDLE;
    static value_type empty() noexcept { return nullptr; }
    static bool is_valid(value_type mutex) noexcept {
        return mutex != nullptr && mutex != INVALID_HANDLE_VALUE;
    }
    static void release(value_type mutex) noexcept { ReleaseMutex(mutex); }
};
using mutex_ownership = unique_resource<mutex_ownership_traits>;

// A device's driver list, built with SetupDiBuildDriverInfoList: destroyed with the set and device
// it was built for. The set and the device data must outlive the owner.
class unique_driver_info_list {
public:
    unique_driver_info_list(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD driver_type) noexcept
        : set_(set), device_(&device), driver_type_(driver_type) {}
    unique_driver_info_list(const unique_driver_info_list&) = delete;
    unique_driver_info_list& operator=(const unique_driver_info_list&) = delete;
    ~unique_driver_info_list() { SetupDiDestroyDriverInfoList(set_, device_, driver_type_); }

private:
    HDEVINFO set_;
    SP_DEVINFO_DATA* device_;
    DWORD driver_type_;
};

// A pointer-like value released through a function chosen at run time (an entry of an operations
// table, for example). Null and INVALID_HANDLE_VALUE are never released.
template <typename T, typename Release> struct released_by_traits {
    using value_type = T;
    Release release_function;
    static value_type empty() noexcept { return nullptr; }
    static bool is_valid(value_type value) noexcept {
        return value != nullptr &&
               static_cast<const void*>(value) != static_cast<const void*>(INVALID_HANDLE_VALUE);
    }
    void release(value_type value) const noexcept { release_function(value); }
};
template <typename T, typename Release>
using unique_released = unique_resource<released_by_traits<T, Release>>;

} // namespace quarrow
