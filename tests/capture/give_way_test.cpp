// Waits that give way: a "wait" or "exchange" with "give_way" ends, answering as a timeout does, once
// another caller of the process has found the bridge held; without it a wait ends as it always did. The
// refused call is still refused at once, and a host that retries it is answered right after.

#include "bridge/bridge.hpp"
#include "capture/context.hpp"
#include "capture/give_way.hpp"
#include "capture_machine.hpp"
#include "errors/last_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quarrow::test {
namespace {

namespace capture = quarrow::capture;
using nlohmann::json;

constexpr const char* busy = R"({"code":170,"message":"Another operation is active","ok":false})";
constexpr const char* check_answer = R"({"ok":true,"result":{"keyboard":true,"mouse":false,"valid":true}})";

class GiveWayTest : public testing::Test {
protected:
    CaptureMachine machine;

    void SetUp() override { machine.add_keyboard(7, 70); }
};

// Below the bridge: a wait without limit that gives way ends at an ask, one that does not give way ends
// only for input, and input found at the look wins over an ask.
TEST_F(GiveWayTest, AnAskEndsOnlyAWaitThatGivesWay) {
    const capture::InterceptionContext context = capture::context_create();
    ASSERT_NE(context, 0U);
    capture::GiveWay way;

    const capture::GivingWay giving{&way, way.asks()};
    auto given_way = std::async(std::launch::async, [&] {
        SetLastError(12345);
        const std::int32_t device = capture::context_wait(context, INFINITE, giving);
        return std::pair<std::int32_t, std::uint64_t>{device, errors::last_error_code()};
    });
    way.ask();
    ASSERT_TRUE(eventually([&] {
        return given_way.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    })) << "the ask did not end the wait";
    EXPECT_EQ(given_way.get(), (std::pair<std::int32_t, std::uint64_t>{0, 0}))
        << "answered as a timeout, not a failure";

    capture::context_set_filter(context, &capture::is_keyboard_device, 0xFFFF);
    auto kept = std::async(std::launch::async, [&] { return capture::context_wait(context, INFINITE); });
    for (int i = 0; i < 50; ++i) {
        way.ask();
        std::this_thread::yield();
    }
    machine.key(7, 30);
    EXPECT_EQ(kept.get(), 1) << "a wait that does not give way ended before the input";

    // The stroke is still queued: an ask seen before the look does not hide it.
    EXPECT_EQ(capture::context_wait(context, 100, capture::GivingWay{&way, way.asks() - 1}), 1);
    capture::context_destroy(context);
}

TEST_F(GiveWayTest, TheArgumentIsAFlagOfWaitAndExchange) {
    JsonSession host;
    const std::string no_input = R"({"ok":true,"result":{"device":0}})";
    const std::string nothing_exchanged = R"({"ok":true,"result":{"accepted":0,"strokes":[]}})";
    const std::string refused = R"({"code":87,"message":"Expected true or false","ok":false})";
    struct Case {
        const char* operation;
        json give_way;
        std::string answer;
    };
    const Case cases[] = {
        {"wait", true, no_input},
        {"wait", false, no_input},
        {"exchange", true, nothing_exchanged},
        {"exchange", false, nothing_exchanged},
        {"wait", 1, refused},
        {"wait", nullptr, refused},
        {"wait", "true", refused},
        {"exchange", 0, refused},
        {"exchange", json::object(), refused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.text(c.operation, {{"timeout", 0}, {"give_way", c.give_way}}), c.answer)
            << c.operation << " " << c.give_way.dump();
    }
    EXPECT_EQ(host.close(), 0U);
    JsonSession fresh;
    EXPECT_EQ(fresh.text("wait", {{"give_way", 1}}), refused);
    EXPECT_TRUE(driver_double::contexts().empty()) << "a refused flag creates no context";
}

// How many times each call of `callers` threads is refused before it goes through, while another thread
// waits with the longest timeout over and over. The threads take turns as a host that calls from several
// threads does: a caller says that it wants the bridge, the waiter lets such callers go before its next
// wait, and a refused caller tries again a millisecond later. A wait that does not give way refuses a
// caller that came during it about a hundred times.
std::vector<int> refusals_per_call(const JsonSession& host, const json& wait_arguments, int calls,
                                   int callers = 1) {
    std::atomic<bool> done{false};
    std::atomic<int> wanted{0};
    std::thread waiter([&] {
        while (!done.load()) {
            while (wanted.load() != 0) {
                std::this_thread::yield();
            }
            const std::string answer = host.text("wait", wait_arguments);
            EXPECT_TRUE(answer == busy || answer == R"({"ok":true,"result":{"device":0}})") << answer;
        }
    });
    std::vector<std::vector<int>> counts(static_cast<std::size_t>(callers));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(callers));
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            for (int call = 0; call < calls; ++call) {
                // Lets the waiter begin its next wait first.
                Sleep(2);
                ++wanted;
                int refused = 0;
                for (;;) {
                    const std::string answer = host.text("check", {{"device", 3}});
                    if (answer != busy) {
                        EXPECT_EQ(answer, check_answer);
                        break;
                    }
                    ++refused;
                    Sleep(1);
                }
                --wanted;
                counts[static_cast<std::size_t>(t)].push_back(refused);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    done = true;
    waiter.join();
    std::vector<int> all;
    for (const std::vector<int>& count : counts) {
        all.insert(all.end(), count.begin(), count.end());
    }
    std::sort(all.begin(), all.end());
    return all;
}

TEST_F(GiveWayTest, ACallRefusedDuringAWaitThatGivesWayIsAnsweredAtTheNextTry) {
    JsonSession host;
    host.result("initialize");
    const std::vector<int> refusals = refusals_per_call(host, {{"timeout", 100}, {"give_way", true}}, 15);
    // Refusals of one call: 0 when it came between two waits, 1 when it met a wait, rarely more when the
    // waiter's thread was slow to leave. A wait that kept the bridge for its 100 ms refuses dozens.
    EXPECT_LE(refusals[refusals.size() / 2], 2) << "median of the refusals of one call";
    EXPECT_LE(refusals.back(), 20) << "the most refusals of one call";
    EXPECT_EQ(host.last_error()["code"], 0);
}

TEST_F(GiveWayTest, CallsFromSeveralThreadsAreAnsweredAtTheirNextTry) {
    JsonSession host;
    host.result("initialize");
    const std::vector<int> refusals = refusals_per_call(host, {{"timeout", 100}, {"give_way", true}}, 8, 3);
    EXPECT_LE(refusals[refusals.size() / 2], 2) << "median of the refusals of one call";
    EXPECT_LE(refusals.back(), 20) << "the most refusals of one call";
}

// An open or a close waits for the bridge: while it waits, every wait that gives way ends at once, even
// one that began after it asked, and one that does not give way runs as before. Here this thread holds
// the bridge as a call does and waits below it without limit, so only the close can end the wait.
TEST_F(GiveWayTest, ACloseWaitingForTheBridgeEndsEveryWaitThatGivesWay) {
    auto host = std::make_unique<JsonSession>();
    host->result("set_filter", {{"kind", "keyboard"}, {"filter", 0xFFFF}});
    bridge::Bridge& instance = bridge::the_bridge();
    const capture::InterceptionContext context = instance.open_session->context;
    std::unique_lock held(instance.mutex);
    const std::uint64_t before = instance.give_way.asks();
    auto close = std::async(std::launch::async, [&] { return host->close(); });
    ASSERT_TRUE(eventually([&] { return instance.give_way.asks() != before; })) << "the close never asked";

    // Begun after the ask: only the close waiting can end it.
    const capture::GivingWay giving{&instance.give_way, instance.give_way.asks()};
    auto given_way =
        std::async(std::launch::async, [&] { return capture::context_wait(context, INFINITE, giving); });
    const bool ended = eventually(
        [&] { return given_way.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
    if (!ended) {
        machine.key(7, 30); // lets the wait end, so that the test ends either way
    }
    EXPECT_TRUE(ended) << "the waiting close did not end the wait";
    EXPECT_EQ(given_way.get(), ended ? 0 : 1);

    auto kept = std::async(std::launch::async, [&] { return capture::context_wait(context, INFINITE); });
    machine.key(7, 31);
    EXPECT_EQ(kept.get(), 1) << "a wait that does not give way ended before the input";
    EXPECT_EQ(close.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the close did not wait for the bridge";
    held.unlock();
    EXPECT_EQ(close.get(), 0U);
    EXPECT_TRUE(driver_double::contexts().empty());
}

} // namespace
} // namespace quarrow::test
