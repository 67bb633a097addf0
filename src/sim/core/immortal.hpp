#pragma once
// State of the simulated machine that lives for the whole process and is never destroyed. Threads that
// the library leaves running at process exit (as Windows lets them) may still reach the machine while
// static destructors run, so its parts must outlast them all.

#include <new>
#include <utility>

namespace sim::core {

template <typename T> class Immortal {
public:
    template <typename... Args> explicit Immortal(Args&&... args) {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;
    // Deliberately no destructor call: the object outlives static destruction.
    ~Immortal() = default;

    T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace sim::core
