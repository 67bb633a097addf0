#include "bridge/bridge.hpp"
#include "support/json_call.hpp"

#include <rezozaviverAdadARA.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using quarrow::test::json_call;
using quarrow::test::OpenSession;

constexpr const char* check_request = R"({"operation":"check","arguments":{"device":3}})";
constexpr const char* check_answer = R"({"ok":true,"result":{"keyboard":true,"mouse":false,"valid":true}})";
constexpr const char* stale_answer = R"({"code":6,"message":"Closed or stale session","ok":false})";
constexpr const char* busy_answer = R"({"code":170,"message":"Another operation is active","ok":false})";

// Holds the bridge mutex on a thread of its own, as a running call does, until released. (Promises
// rather than std::latch: the latch of mingw-w64's libstdc++ 12 can miss its wake-up under Wine.)
class BusyBridge {
public:
    BusyBridge()
        : holder_([this, released = release_.get_future()] {
              const std::lock_guard lock(quarrow::bridge::the_bridge().mutex);
              held_.set_value();
              released.wait();
          }) {
        held_.get_future().wait();
    }
    BusyBridge(const BusyBridge&) = delete;
    BusyBridge& operator=(const BusyBridge&) = delete;
    ~BusyBridge() { release(); }

    void release() {
        if (holder_.joinable()) {
            release_.set_value();
            holder_.join();
        }
    }

private:
    std::promise<void> held_;
    std::promise<void> release_;
    std::thread holder_;
};

TEST(SessionRegistry, IdsStartAtOneAndAreNeverReused) {
    std::uint64_t id = 99;
    ASSERT_EQ(node_quarrow_json_open(&id), 0U);
    EXPECT_EQ(id, 1U);
    EXPECT_EQ(json_call(1, check_request), check_answer);
    ASSERT_EQ(node_quarrow_json_close(1), 0U);

    ASSERT_EQ(node_quarrow_json_open(&id), 0U);
    EXPECT_EQ(id, 2U);
    EXPECT_EQ(json_call(1, check_request), stale_answer);
    EXPECT_EQ(json_call(2, check_request), check_answer);
    EXPECT_EQ(node_quarrow_json_close(1), 6U);
    EXPECT_EQ(node_quarrow_json_close(2), 0U);
    EXPECT_EQ(node_quarrow_json_close(2), 6U);
}

TEST(SessionRegistry, SecondOpenIsBusyAndLeavesTheOpenSessionAlone) {
    OpenSession session;
    std::uint64_t other = 77;
    EXPECT_EQ(node_quarrow_json_open(&other), 170U);
    EXPECT_EQ(other, 0U);
    EXPECT_EQ(session.call(check_request), check_answer);
}

TEST(SessionRegistry, CloseRefusesIdsThatAreNotTheOpenSession) {
    EXPECT_EQ(node_quarrow_json_close(0), 6U);
    EXPECT_EQ(node_quarrow_json_close(1), 6U);
    OpenSession session;
    for (const std::uint64_t id :
         {std::uint64_t{0}, session.id() + 1, std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_EQ(node_quarrow_json_close(id), 6U) << id;
    }
    EXPECT_EQ(session.call(check_request), check_answer);
}

TEST(SessionRegistry, CallsWithoutTheOpenSessionAreStale) {
    EXPECT_EQ(json_call(0, check_request), stale_answer);
    EXPECT_EQ(json_call(1, check_request), stale_answer);
    OpenSession session;
    EXPECT_EQ(json_call(0, check_request), stale_answer);
    EXPECT_EQ(json_call(session.id() + 1, check_request), stale_answer);
    // The session is checked before the request range.
    char* response = node_quarrow_json_call(session.id() + 1, nullptr, 0);
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response, stale_answer);
    node_quarrow_json_free(response);
}

TEST(SessionRegistry, IdSpaceRunsOut) {
    quarrow::bridge::the_bridge().next_id = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t id = 0;
    ASSERT_EQ(node_quarrow_json_open(&id), 0U);
    EXPECT_EQ(id, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(json_call(id, check_request), check_answer);
    ASSERT_EQ(node_quarrow_json_close(id), 0U);

    id = 5;
    EXPECT_EQ(node_quarrow_json_open(&id), 534U);
    EXPECT_EQ(id, 0U);
    EXPECT_EQ(json_call(0, check_request), stale_answer);
    EXPECT_EQ(node_quarrow_json_close(0), 6U);
}

TEST(SessionRegistry, NullPointers) {
    EXPECT_EQ(node_quarrow_json_open(nullptr), 87U);
    node_quarrow_json_free(nullptr);
    // A null out-parameter does not touch the mutex, so it answers at once even while a call runs.
    BusyBridge busy;
    auto open = std::async(std::launch::async, [] { return node_quarrow_json_open(nullptr); });
    const auto status = open.wait_for(5s);
    busy.release(); // lets a wrongly waiting open finish, so the test ends either way
    EXPECT_EQ(status, std::future_status::ready) << "open waited for the mutex";
    EXPECT_EQ(open.get(), 87U);
}

TEST(SessionRegistry, CallWhileAnotherRunsIsRefusedAtOnce) {
    OpenSession session;
    BusyBridge busy;
    auto calls = std::async(std::launch::async, [&] {
        std::vector<std::optional<std::string>> answers;
        answers.push_back(session.call(check_request));
        answers.push_back(json_call(session.id() + 1, check_request)); // wrong id: still busy
        answers.push_back(json_call(session.id(), "garbage"));
        char* null_request = node_quarrow_json_call(session.id(), nullptr, 0);
        answers.emplace_back(null_request == nullptr ? "(null)" : null_request);
        node_quarrow_json_free(null_request);
        return answers;
    });
    const auto status = calls.wait_for(5s);
    busy.release(); // lets wrongly waiting calls finish, so the test ends either way
    EXPECT_EQ(status, std::future_status::ready) << "a call waited for the mutex";
    for (const auto& answer : calls.get()) {
        EXPECT_EQ(answer, busy_answer);
    }
    EXPECT_EQ(session.call(check_request), check_answer);
}

TEST(SessionRegistry, CloseAndOpenWaitForARunningCall) {
    std::uint64_t id = 0;
    ASSERT_EQ(node_quarrow_json_open(&id), 0U);
    BusyBridge busy;
    auto close = std::async(std::launch::async, [id] { return node_quarrow_json_close(id); });
    std::uint64_t second = 9;
    auto open = std::async(std::launch::async, [&second] { return node_quarrow_json_open(&second); });
    EXPECT_EQ(close.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(open.wait_for(0ms), std::future_status::timeout);
    busy.release();
    // Whichever ran first, the first session ends closed; an open that came first was refused.
    EXPECT_EQ(close.get(), 0U);
    const std::uint32_t opened = open.get();
    EXPECT_TRUE(opened == 0 || opened == 170) << opened;
    EXPECT_EQ(json_call(id, check_request), stale_answer);
    if (opened == 0) {
        EXPECT_EQ(second, 2U);
        EXPECT_EQ(node_quarrow_json_close(second), 0U);
    } else {
        EXPECT_EQ(second, 0U);
    }
}

TEST(SessionRegistry, ResponsesOutliveTheSession) {
    std::uint64_t id = 0;
    ASSERT_EQ(node_quarrow_json_open(&id), 0U);
    char* response =
        node_quarrow_json_call(id, check_request, static_cast<std::uint32_t>(std::strlen(check_request)));
    ASSERT_EQ(node_quarrow_json_close(id), 0U);
    ASSERT_NE(response, nullptr);
    EXPECT_STREQ(response, check_answer);
    node_quarrow_json_free(response);
}

// Calls from several threads at once: each answers either its result or "Another operation is active".
TEST(SessionRegistry, ConcurrentCallsAreSerialisedOrRefused) {
    OpenSession session;
    constexpr int thread_count = 4;
    constexpr int calls_per_thread = 500;
    std::vector<std::thread> threads;
    threads.reserve(thread_count);
    std::vector<int> unexpected(thread_count, 0);
    std::vector<int> answered(thread_count, 0);
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                const auto answer = session.call(check_request);
                if (answer == check_answer) {
                    ++answered[t];
                } else if (answer != busy_answer) {
                    ++unexpected[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    int total_answered = 0;
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(unexpected[t], 0) << "thread " << t;
        total_answered += answered[t];
    }
    // Whoever holds the mutex while the others are refused is answered.
    EXPECT_GT(total_answered, 0);
    EXPECT_EQ(session.call(check_request), check_answer);
}

} // namespace
