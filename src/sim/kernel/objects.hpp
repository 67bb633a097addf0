#pragma once
// Kernel objects of the simulated machine and the one lock that guards their state. Internal to the
// kernel part of the simulator.

#include "sim/api/types.hpp"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim::kernel {

class KernelObject;
class MachineName;
struct ThreadRecord;

// Guards every object's state, the handle table and the process's table of names.
std::mutex& kernel_lock() noexcept;

enum class ObjectType : char { event = 'E', mutex = 'M', file = 'F' };

// One thread blocked in a wait. As on Windows, a wait is satisfied when the object is signaled: the
// signaling call hands the object to the first waiter in line (consuming an auto-reset event, giving a
// mutex its new owner) and wakes it with its result.
struct Waiter {
    std::condition_variable wake;
    ThreadRecord* thread = nullptr;
    const std::vector<std::shared_ptr<KernelObject>>* objects = nullptr;
    bool satisfied = false;
    DWORD result = 0;
};

// What a wait found on one object.
enum class Acquired { no, signaled, abandoned };

class KernelObject {
public:
    explicit KernelObject(ObjectType object_type) noexcept : type(object_type) {}
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;

    // Called with the kernel lock held: takes the object for `self` when it is signaled (consuming an
    // auto-reset event, owning a mutex) and tells how.
    virtual Acquired try_acquire(ThreadRecord& self) = 0;

    // True when other processes can change the object's state, so that waiters must look again now and
    // then instead of relying on notifications alone.
    virtual bool machine_wide() const noexcept { return false; }

    // Called with the kernel lock held, when the object may have become signaled: satisfies the waits
    // in line, oldest first, for as long as the object stays signaled.
    void satisfy_waiters();

    const ObjectType type;
    // The rest is guarded by the kernel lock.
    std::uint64_t wait_entries = 0;
    std::vector<Waiter*> waiters; // in the order the waits began
    std::string name;             // namespace key of a named object, empty for an unnamed one
};

class Event final : public KernelObject {
public:
    Event(bool manual, bool initial, std::shared_ptr<MachineName> shared) noexcept;
    ~Event() override;

    Acquired try_acquire(ThreadRecord& self) override;
    bool machine_wide() const noexcept override { return shared_ != nullptr; }

    // Called with the kernel lock held. False when the machine-wide state cannot be reached.
    bool set();
    bool reset();

private:
    bool manual_;
    bool signaled_;
    std::shared_ptr<MachineName> shared_;
};

class Mutex final : public KernelObject, public std::enable_shared_from_this<Mutex> {
public:
    explicit Mutex(std::shared_ptr<MachineName> shared) noexcept;
    ~Mutex() override;

    Acquired try_acquire(ThreadRecord& self) override;
    bool machine_wide() const noexcept override { return shared_ != nullptr; }

    // Called with the kernel lock held. False when `self` is not the owner.
    bool release(ThreadRecord& self);
    // Called with the kernel lock held, when the owner thread ends.
    void abandon();

private:
    ThreadRecord* owner_ = nullptr;
    std::uint32_t recursion_ = 0;
    bool abandoned_ = false; // for an unnamed or process-local mutex; machine-wide ones keep it in a file
    std::shared_ptr<MachineName> shared_;
};

class FileObject;

// A handle that CreateFileW opened.
class FileHandleObject final : public KernelObject {
public:
    explicit FileHandleObject(std::shared_ptr<FileObject> opened) noexcept
        : KernelObject(ObjectType::file), file(std::move(opened)) {}

    Acquired try_acquire(ThreadRecord& self) override;

    const std::shared_ptr<FileObject> file;
};

// Per-thread state: last error, identity and the mutexes the thread owns.
struct ThreadRecord {
    ThreadRecord() noexcept;
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
    ~ThreadRecord(); // abandons every mutex the thread still owns

    DWORD last_error = 0;
    DWORD id = 0;
    std::vector<std::weak_ptr<Mutex>> owned; // guarded by the kernel lock
};

ThreadRecord& this_thread() noexcept;

// Handle table.
HANDLE insert_handle(std::shared_ptr<KernelObject> object); // called with the kernel lock held
std::shared_ptr<KernelObject> find_object(HANDLE handle);   // called with the kernel lock held

// The calling thread's last error.
inline void set_last_error(DWORD code) noexcept {
    this_thread().last_error = code;
}

} // namespace sim::kernel
