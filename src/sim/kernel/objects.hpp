#pragma once
// Kernel objects of the simulated machine and the one lock that guards their state. Internal to the
// kernel part of the simulator.

#include "sim/api/types.hpp"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim::kernel {

class KernelObject;
class MachineName;
struct ThreadRecord;

// Guards every object's state, the handle table and the process's table of names.
std::mutex& kernel_lock() noexcept;

enum class ObjectType : char { event = 'E', mutex = 'M', file = 'F', process = 'P' };

class Parker;

// One thread blocked in a wait. As on Windows, a wait is satisfied when the object is signaled: the
// signaling call hands the object to the first waiter in line (consuming an auto-reset event, giving a
// mutex its new owner), takes the waiter out of every line it stands in, records its result and wakes
// it once the kernel lock has been released.
struct Waiter {
    ThreadRecord* thread = nullptr;
    Parker* parker = nullptr;
    const std::shared_ptr<KernelObject>* objects = nullptr; // the objects of the wait, in handle order
    std::size_t count = 0;
    bool satisfied = false;
    DWORD result = 0;
};

// Puts a thread to sleep until another wakes it. Parkers are never destroyed and pass from ending
// threads to new ones: a signaling call wakes a satisfied waiter after it has released the kernel lock,
// when that waiter may already have left its wait by a time-out, or even ended. The late wake-up then
// only makes the parker's next sleep end early, and every sleeper looks at its wait's state again
// before it sleeps once more.
class Parker {
public:
    // Sleeps until woken, or until the deadline when one is given; a wake-up that came before the call
    // ends it at once. May also end early after a late wake-up.
    void park(const std::optional<std::chrono::steady_clock::time_point>& deadline) noexcept;
    void unpark() noexcept;

private:
    std::mutex lock_;
    std::condition_variable woken_;
    bool permit_ = false;
};

// A parker for the calling thread's waits, from those that ended threads left behind.
Parker& acquire_parker();
void release_parker(Parker& parker) noexcept;

// The waiters that signaling calls satisfied while the kernel lock was held, woken when this goes out
// of scope. Declared before the lock is taken, so that it wakes them after the lock has been released.
class Wakes {
public:
    Wakes() = default;
    Wakes(const Wakes&) = delete;
    Wakes& operator=(const Wakes&) = delete;
    ~Wakes();

    // Called with the kernel lock held. Past the room kept here, the waiter is woken at once.
    void add(Parker& parker) noexcept;

private:
    std::array<Parker*, 8> parkers_{};
    std::size_t count_ = 0;
};

// What a wait found on one object.
enum class Acquired { no, signaled, abandoned };

class KernelObject {
public:
    explicit KernelObject(ObjectType kind) noexcept : type(kind) {}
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
    void satisfy_waiters(Wakes& wakes);

    const ObjectType type;
    // The rest is guarded by the kernel lock.
    std::uint64_t wait_entries = 0;
    std::vector<Waiter*> waiters; // the waits not yet satisfied, in the order they began
    std::string name;             // namespace key of a named object, empty for an unnamed one
};

class Event final : public KernelObject {
public:
    static constexpr ObjectType object_type = ObjectType::event;

    Event(bool manual, bool initial, std::shared_ptr<MachineName> shared) noexcept;
    ~Event() override;

    Acquired try_acquire(ThreadRecord& self) override;
    bool machine_wide() const noexcept override { return shared_ != nullptr; }

    // Called with the kernel lock held. False when the machine-wide state cannot be reached.
    bool set(Wakes& wakes);
    bool reset();

private:
    bool manual_;
    bool signaled_;
    std::shared_ptr<MachineName> shared_;
};

class Mutex final : public KernelObject, public std::enable_shared_from_this<Mutex> {
public:
    static constexpr ObjectType object_type = ObjectType::mutex;

    explicit Mutex(std::shared_ptr<MachineName> shared) noexcept;
    ~Mutex() override;

    Acquired try_acquire(ThreadRecord& self) override;
    bool machine_wide() const noexcept override { return shared_ != nullptr; }

    // Called with the kernel lock held. False when `self` is not the owner.
    bool release(ThreadRecord& self, Wakes& wakes);
    // Called with the kernel lock held, when the owner thread ends.
    void abandon(Wakes& wakes);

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
    static constexpr ObjectType object_type = ObjectType::file;

    explicit FileHandleObject(std::shared_ptr<FileObject> opened) noexcept
        : KernelObject(object_type), file(std::move(opened)) {}

    Acquired try_acquire(ThreadRecord& self) override;

    const std::shared_ptr<FileObject> file;
};

// Per-thread state: last error, identity, the mutexes the thread owns and the parker of its waits.
struct ThreadRecord {
    ThreadRecord() noexcept;
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
    ~ThreadRecord(); // abandons every mutex the thread still owns

    DWORD last_error = 0;
    DWORD id = 0;
    std::vector<std::weak_ptr<Mutex>> owned; // guarded by the kernel lock
    Parker* parker = nullptr;                // taken at the thread's first wait that blocks
};

ThreadRecord& this_thread() noexcept;

// Handle table, called with the kernel lock held. The table's own entry (null for an unknown handle)
// stays valid while the lock is held; it saves a caller that needs the object only meanwhile a count.
HANDLE insert_handle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> find_object(HANDLE handle);
const std::shared_ptr<KernelObject>* find_entry(HANDLE handle) noexcept;

// The calling thread's last error.
inline void set_last_error(DWORD code) noexcept {
    this_thread().last_error = code;
}

} // namespace sim::kernel
