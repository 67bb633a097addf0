#pragma once
// A log that keeps only its newest entries, so that a long run on the simulated machine (a host's test
// suite, a soak) does not grow it without end. Internal to the double; guarded by the driver's lock.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarrow::driver_double::detail {

template <typename Entry> class RecentLog {
public:
    // How many entries the log keeps; each further one replaces the oldest.
    static constexpr std::size_t capacity = 4096;

    void add(Entry entry) {
        if (entries_.size() < capacity) {
            entries_.push_back(std::move(entry));
            return;
        }
        entries_[oldest_] = std::move(entry);
        oldest_ = (oldest_ + 1) % capacity;
        ++dropped_;
    }

    // The entries kept, oldest first.
    std::vector<Entry> entries() const {
        std::vector<Entry> kept;
        kept.reserve(entries_.size());
        const auto oldest = entries_.begin() + static_cast<std::ptrdiff_t>(oldest_);
        kept.insert(kept.end(), oldest, entries_.end());
        kept.insert(kept.end(), entries_.begin(), oldest);
        return kept;
    }

    // How many entries were replaced since the log was last cleared.
    std::uint64_t dropped() const noexcept { return dropped_; }

    // Empties the log and gives its storage back.
    void clear() noexcept {
        std::vector<Entry>().swap(entries_);
        oldest_ = 0;
        dropped_ = 0;
    }

private:
    std::vector<Entry> entries_;
    std::size_t oldest_ = 0; // index of the oldest entry once the log is full
    std::uint64_t dropped_ = 0;
};

} // namespace quarrow::driver_double::detail
