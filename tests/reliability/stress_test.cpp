// Stress: eight host threads call every context operation at random (create, close, cancel, wait,
// receive, send, hardware IDs, filters, precedence, the driver probe, and requests through the exported
// call) while devices produce a mixed keyboard and mouse stream and come and go. Nothing may be lost:
// every record produced is received by a host, reaches the system (forwarded, produced while nobody
// captured, or released from the driver's queue when its context ended) or was still queued in a
// context when it was closed, and none is seen twice. A watchdog prints every thread's stack when the
// run stops making progress.

#include "capture/context.hpp"
#include "capture/context_registry.hpp"
#include "capture/session.hpp"
#include "codec/strokes.hpp"
#include "driver_double/scripting.hpp"
#include "errors/last_error.hpp"
#include "resources.hpp"
#include "support/driver_machine.hpp"
#include "support/json_call.hpp"
#include "support/sim_machine.hpp"
#include "watchdog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quarrow::test {
namespace {

namespace capture = quarrow::capture;

// Strokes that hosts send carry this bit in their extra information; produced records never do.
constexpr std::uint32_t host_sent = 0x80000000U;

constexpr std::uint32_t keyboards[] = {1, 2, 3};
constexpr std::uint32_t mice[] = {11, 12};
// A source that the driver never lists: its records are forwarded.
constexpr std::uint32_t unlisted_source = 99;

std::chrono::milliseconds run_length() {
    const char* seconds = std::getenv("QUARROW_STRESS_SECONDS");
    return std::chrono::milliseconds(seconds != nullptr ? std::atoi(seconds) * 1000 : 3000);
}

// What the run saw, for the final accounting.
class Ledger {
public:
    void received(capture::InterceptionContext context, const std::vector<std::uint32_t>& informations) {
        const std::lock_guard lock(mutex_);
        received_per_context_[context] += informations.size();
        for (const std::uint32_t information : informations) {
            if ((information & host_sent) != 0) {
                continue;
            }
            if (!seen_.insert(information).second) {
                duplicates_.push_back(information);
            }
        }
    }
    void reached_system(const std::vector<driver_double::SystemRecord>& records) {
        const std::lock_guard lock(mutex_);
        for (const auto& record : records) {
            const std::uint32_t information = record.family == driver::keyboard_family
                                                  ? record.keyboard.extra_information
                                                  : record.mouse.extra_information;
            if ((information & host_sent) != 0) {
                continue;
            }
            ++system_;
            if (!seen_.insert(information).second) {
                duplicates_.push_back(information);
            }
        }
    }
    void closed(capture::InterceptionContext context, std::uint64_t queued_in_its_life) {
        const std::lock_guard lock(mutex_);
        queued_per_context_[context] = queued_in_its_life;
    }

    std::mutex mutex_;
    std::map<capture::InterceptionContext, std::uint64_t> received_per_context_;
    std::map<capture::InterceptionContext, std::uint64_t> queued_per_context_;
    std::set<std::uint32_t> seen_;
    std::vector<std::uint32_t> duplicates_;
    std::uint64_t system_ = 0;
};

class StressRun {
public:
    explicit StressRun(Ledger& ledger) : ledger_(ledger) {}

    void host(unsigned seed) {
        std::mt19937 random(seed);
        OpenSession* session = nullptr;
        while (!done_.load()) {
            // Out of 1000: closing and cancelling are rare enough that strokes get queued in between.
            const unsigned choice = random() % 1000;
            const capture::InterceptionContext context = current_.load();
            if (context == 0 || choice < 2) {
                create();
            } else if (choice < 4) {
                close(context);
            } else if (choice < 5) {
                capture::context_cancel(context);
            } else if (choice < 300) {
                const std::int32_t device = capture::context_wait(context, random() % 3);
                if (device != 0) {
                    receive(context, device, 256);
                }
            } else if (choice < 500) {
                receive(context, static_cast<std::int32_t>(random() % 22), 1 + random() % 64);
            } else if (choice < 620) {
                send(context, static_cast<std::int32_t>(1 + random() % 20), 1 + random() % 4, random);
            } else if (choice < 700) {
                std::vector<WCHAR> buffer(random() % 300);
                capture::context_hardware_id(context, static_cast<std::int32_t>(random() % 22),
                                             buffer.empty() ? nullptr : buffer.data(),
                                             static_cast<std::uint32_t>(buffer.size() * sizeof(WCHAR)));
            } else if (choice < 800) {
                static constexpr capture::DevicePredicate predicates[] = {
                    &capture::is_keyboard_device, &capture::is_mouse_device, &capture::is_valid_device};
                capture::context_set_filter(
                    context, predicates[random() % 3],
                    static_cast<std::uint16_t>(random() % 2 == 0 ? 0xFFFF : random()));
            } else if (choice < 850) {
                capture::context_get_filter(context, static_cast<std::int32_t>(random() % 22));
            } else if (choice < 880) {
                capture::context_set_precedence(context, static_cast<std::int32_t>(random() % 22),
                                                static_cast<std::int32_t>(random() % 2));
                capture::context_get_precedence(context, static_cast<std::int32_t>(random() % 22));
            } else if (choice < 900) {
                capture::driver_installed();
            } else {
                // Requests through the exported call: one at a time, the others answered 170 at once.
                static std::mutex opening;
                {
                    const std::lock_guard lock(opening);
                    if (shared_session_ == nullptr) {
                        shared_session_ = std::make_unique<OpenSession>();
                    }
                    session = shared_session_.get();
                }
                static const char* const requests[] = {
                    R"({"operation":"check","arguments":{"device":3}})",
                    R"({"operation":"check_stroke","arguments":{"device":11,"stroke":{"x":-10,"y":4}}})",
                    R"({"operation":"last_error","arguments":{}})",
                    R"({"operation":"installed","arguments":{}})",
                };
                const auto answer = session->call(requests[random() % 4]);
                if (!answer || answer->find("\"ok\"") == std::string::npos) {
                    const std::lock_guard lock(problems_mutex_);
                    problems_.push_back("malformed answer: " + answer.value_or("null"));
                }
            }
            operations_.fetch_add(1);
        }
    }

    void produce(unsigned seed) {
        std::mt19937 random(seed);
        std::uint32_t next_information = 1;
        unsigned round = 0;
        while (!done_.load()) {
            for (int burst = 0; burst < 32; ++burst) {
                const unsigned pick = random() % 10;
                const std::uint32_t information = next_information++;
                if (pick < 5) {
                    const std::uint32_t source = pick == 0 ? unlisted_source : keyboards[random() % 3];
                    driver_double::produce_keyboard(
                        keyboard_record(source, static_cast<std::uint16_t>(random() % 128),
                                        static_cast<std::uint16_t>(random() % 4), information));
                } else {
                    driver::MouseInputRecord record = mouse_record(
                        mice[random() % 2], static_cast<std::int32_t>(random() % 7) - 3,
                        static_cast<std::int32_t>(random() % 7) - 3,
                        static_cast<std::uint16_t>(random() % 2 == 0 ? 0 : 1U << (random() % 10)),
                        information);
                    driver_double::produce_mouse(record);
                }
            }
            produced_.store(next_information - 1);
            // Hot-plug: a keyboard or a mouse goes and comes back, keeping its identity.
            if (++round % 16 == 0) {
                const bool keyboard = random() % 2 == 0;
                const std::uint32_t source = keyboard ? keyboards[random() % 3] : mice[random() % 2];
                driver_double::remove_device(source, 1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                driver_double::ListedDevice device;
                device.family = keyboard ? driver::keyboard_family : driver::mouse_family;
                device.source_id = source;
                device.instance_key = 1;
                device.hardware_id = WIDE("HID\\VID_1209&PID_1234");
                driver_double::add_device(device);
            }
            ledger_.reached_system(driver_double::take_system_log());
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Ends the run: no more operations, the last context closed, every record accounted for.
    void finish() {
        if (const capture::InterceptionContext context = current_.load(); context != 0) {
            close(context);
        }
        shared_session_.reset();
    }

    std::atomic<bool> done_{false};
    std::atomic<std::uint64_t> operations_{0};
    std::atomic<std::uint32_t> produced_{0};
    std::mutex problems_mutex_;
    std::vector<std::string> problems_;
    std::atomic<unsigned> overflow_stops_{0};

private:
    void create() {
        const capture::InterceptionContext context = capture::context_create();
        if (context == 0) {
            const DWORD code = errors::last_error_code();
            if (code != ERROR_BUSY) {
                const std::lock_guard lock(problems_mutex_);
                problems_.push_back("creation failed with " + std::to_string(code));
            }
            return;
        }
        capture::InterceptionContext expected = 0;
        if (!current_.compare_exchange_strong(expected, context)) {
            // Another creation raced this one and lost the marker; this cannot happen while one exists.
            const std::lock_guard lock(problems_mutex_);
            problems_.push_back("two contexts at once");
        }
    }

    void close(capture::InterceptionContext context) {
        Result<std::shared_ptr<capture::Session>> found = capture::find_session(context);
        if (found.failed()) {
            return; // closed by another thread meanwhile
        }
        std::shared_ptr<capture::Session> session = std::move(found.value());
        capture::context_destroy(context);
        if (errors::last_error_code() != 0) {
            return;
        }
        {
            // The capture thread has been joined: nothing is queued any more.
            const std::lock_guard state(session->state_lock);
            ledger_.closed(context, session->last_sequence);
            if (session->stop_code == ERROR_BUFFER_OVERFLOW) {
                overflow_stops_.fetch_add(1);
            }
        }
        // Cleared before the last reference goes, so that a creation that sees no context finds the marker
        // still held (170) rather than winning it before this context is forgotten.
        capture::InterceptionContext expected = context;
        current_.compare_exchange_strong(expected, 0);
        session.reset();
    }

    void receive(capture::InterceptionContext context, std::int32_t device, std::uint32_t count) {
        std::vector<codec::MouseStroke> buffer(count);
        const std::uint32_t taken = capture::context_receive(context, device, buffer.data(), count);
        if (taken == 0) {
            return;
        }
        std::vector<std::uint32_t> informations;
        const bool keyboard = capture::is_keyboard_device(device);
        for (std::uint32_t index = 0; index < taken; ++index) {
            if (keyboard) {
                codec::KeyboardStroke stroke{};
                std::memcpy(&stroke,
                            reinterpret_cast<const unsigned char*>(buffer.data()) + index * sizeof stroke,
                            sizeof stroke);
                informations.push_back(stroke.information);
            } else {
                informations.push_back(buffer[index].information);
            }
        }
        ledger_.received(context, informations);
    }

    void send(capture::InterceptionContext context, std::int32_t device, std::uint32_t count,
              std::mt19937& random) {
        std::vector<codec::MouseStroke> strokes(count);
        std::vector<codec::KeyboardStroke> keys(count);
        for (std::uint32_t index = 0; index < count; ++index) {
            keys[index].code = static_cast<std::uint16_t>(random() % 128);
            keys[index].information = host_sent | index;
            strokes[index].x = 1;
            strokes[index].information = host_sent | index;
        }
        const bool keyboard = capture::is_keyboard_device(device);
        capture::context_send(context, device,
                              keyboard ? static_cast<const void*>(keys.data()) : strokes.data(), count);
    }

    Ledger& ledger_;
    std::atomic<capture::InterceptionContext> current_{0};
    std::unique_ptr<OpenSession> shared_session_;
};

TEST(Stress, EightHostThreadsAgainstAStreamWithHotPlugLoseNothing) {
    DriverMachine machine;
    reset_machine();
    driver_double::set_request_recording(false);
    for (const std::uint32_t source : keyboards) {
        machine.add_keyboard(source, 1, WIDE("HID\\VID_1209&PID_1234"));
    }
    for (const std::uint32_t source : mice) {
        machine.add_mouse(source, 1, WIDE("HID\\VID_1209&PID_5678"));
    }
    // A sanitizer's own helper thread starts with the first thread the process creates; it is there
    // before the count.
    std::thread([] {}).join();
    const Resources before = resources_now();

    Ledger ledger;
    StressRun run(ledger);
    {
        const Watchdog watchdog(run_length() + std::chrono::seconds(60), "the stress run");
        std::vector<std::thread> threads;
        threads.emplace_back([&] { run.produce(7); });
        for (unsigned host = 0; host < 8; ++host) {
            threads.emplace_back([&run, host] { run.host(100 + host); });
        }
        std::this_thread::sleep_for(run_length());
        run.done_.store(true);
        for (std::thread& thread : threads) {
            thread.join();
        }
        run.finish();
    }
    ledger.reached_system(driver_double::take_system_log());

    for (const std::string& problem : run.problems_) {
        ADD_FAILURE() << problem;
    }
    EXPECT_EQ(run.overflow_stops_.load(), 0U) << "a queue overflowed: its batch's rest is dropped uncounted";
    EXPECT_TRUE(ledger.duplicates_.empty())
        << ledger.duplicates_.size() << " records seen twice, first " << ledger.duplicates_.front();
    // Every produced record was received, reached the system, or was still queued when its context closed.
    std::uint64_t discarded = 0;
    for (const auto& [context, queued] : ledger.queued_per_context_) {
        const std::uint64_t received = ledger.received_per_context_[context];
        EXPECT_LE(received, queued) << "context " << context;
        discarded += queued - std::min(received, queued);
    }
    std::uint64_t received_total = 0;
    for (const auto& [context, received] : ledger.received_per_context_) {
        EXPECT_EQ(ledger.queued_per_context_.count(context), 1U) << "context " << context << " never closed";
        received_total += received;
    }
    const std::uint32_t produced = run.produced_.load();
    EXPECT_EQ(ledger.seen_.size(), received_total + ledger.system_) << "some stroke was not produced here";
    EXPECT_EQ(static_cast<std::uint64_t>(produced), received_total + ledger.system_ + discarded)
        << "received " << received_total << ", reached the system " << ledger.system_ << ", discarded "
        << discarded;
    EXPECT_GT(run.operations_.load(), 1000U);
    EXPECT_GT(ledger.queued_per_context_.size(), 1U) << "contexts were not closed and created again";
    std::printf("%llu operations, %u records: %llu received, %llu reached the system, %llu discarded with "
                "%zu contexts\n",
                static_cast<unsigned long long>(run.operations_.load()), produced,
                static_cast<unsigned long long>(received_total),
                static_cast<unsigned long long>(ledger.system_), static_cast<unsigned long long>(discarded),
                ledger.queued_per_context_.size());

    EXPECT_EQ(leaks(before, resources_after(before)), "");
    EXPECT_TRUE(capture_marker_free());
}

} // namespace
} // namespace quarrow::test
