#pragma once
// A wait for input that gives way to other callers of the process. While a host thread waits for input
// it holds the bridge, and every other call of the process is refused at once; a host that calls from
// several threads would have its other calls refused for the whole timeout. The bridge counts each such
// refusal as an ask (ask()), and a wait that was told to give way ends as soon as someone has asked since
// its call took the bridge, answering as a timeout does. A wait not told to give way never looks.
//
//   GiveWay& way = ...;                       // one for the process, beside the bridge's lock
//   const std::uint64_t seen = way.asks();    // before the bridge is taken
//   ...                                       // the bridge is taken
//   context_wait(context, 100, GivingWay{&way, seen});  // 0 at once if another thread asks meanwhile

#include <atomic>
#include <cstdint>

namespace quarrow::capture {

struct Session;

class GiveWay {
public:
    GiveWay() = default;
    GiveWay(const GiveWay&) = delete;
    GiveWay& operator=(const GiveWay&) = delete;

    // How many asks there have been so far.
    std::uint64_t asks() const noexcept { return asks_.load(); }

    // True while someone waits for the bridge (Asking): every wait that gives way ends at once meanwhile.
    bool awaited() const noexcept { return awaiting_.load() != 0; }

    // Counts one ask and wakes the wait that gives way, if one runs. Takes the waiting session's
    // state_lock for a moment (so that the wake-up cannot fall between the wait's look and its sleep),
    // never any other lock, and never waits for the wait to end.
    void ask() noexcept;

    // For a caller that waits for the bridge rather than being refused (an open, a close): asks once,
    // and ends every wait that gives way at once for as long as it lives, so that a wait begun after the
    // ask cannot keep the caller out either.
    class Asking {
    public:
        explicit Asking(GiveWay& way) noexcept : way_(way) {
            way_.awaiting_.fetch_add(1);
            way_.ask();
        }
        ~Asking() { way_.awaiting_.fetch_sub(1); }
        Asking(const Asking&) = delete;
        Asking& operator=(const Asking&) = delete;

    private:
        GiveWay& way_;
    };

private:
    friend class GiveWayEntry;
    std::atomic<std::uint64_t> asks_{0};
    std::atomic<std::uint32_t> awaiting_{0};
    // The session whose wait gives way now; null when none does. Only one call holds the bridge, so one
    // wait at most gives way at a time.
    std::atomic<Session*> waiting_{nullptr};
    // Asks in progress that may still use `waiting_`: a wait that leaves waits for them to finish, so
    // that no ask touches a session after its wait has let it go.
    std::atomic<std::uint32_t> asking_{0};
    // Set by the first ask that wakes the wait that gives way now.
    std::atomic<bool> woken_{false};
};

// A wait's instruction to give way: the process's GiveWay, and the asks seen before its call took the
// bridge. A null `way` means the wait does not give way.
struct GivingWay {
    GiveWay* way = nullptr;
    std::uint64_t seen = 0;

    // True once someone has asked since the call took the bridge, or while someone waits for it.
    bool asked() const noexcept { return way != nullptr && (way->asks() != seen || way->awaited()); }
};

// Makes a session's wait the one that asks wake, for as long as it lives: made before the wait takes
// the session's state_lock, gone after the wait has let it go. Does nothing for a wait that does not
// give way.
class GiveWayEntry {
public:
    GiveWayEntry(const GivingWay& giving, Session& session) noexcept;
    ~GiveWayEntry();
    GiveWayEntry(const GiveWayEntry&) = delete;
    GiveWayEntry& operator=(const GiveWayEntry&) = delete;

private:
    GiveWay* way_;
};

} // namespace quarrow::capture
