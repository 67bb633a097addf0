// Named objects shared with a second process (the peer), as Windows behaves: names machine-wide,
// ownership waited for across processes, abandonment by a process that dies.

#include "names.hpp"
#include "platform/owners.hpp"
#include "platform/win32.hpp"
#include "support/peer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using quarrow::unique_handle;
using quarrow::test::Peer;

class CrossProcess : public testing::Test {
protected:
    // A Global name unique to this test process, as text for the peer and as UTF-16 for this process.
    void name(const char* label) {
        wide = quarrow::test::unique_name("Global\\", label);
        text.assign(wide.begin(), wide.end());
    }
    wide_string wide;
    std::string text;
    Peer peer;
};

TEST_F(CrossProcess, CreationInAnotherProcessSeesAlreadyExists) {
    name("exists");
    ASSERT_EQ(peer.send("create " + text), "ok 0");
    unique_handle mine(CreateMutexW(nullptr, FALSE, wide.c_str()));
    ASSERT_TRUE(mine.valid());
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    name("exists-here-first");
    unique_handle first(CreateEventW(nullptr, TRUE, FALSE, wide.c_str()));
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(peer.send("event " + text), "ok 183");
    // The name belongs to an event: a mutex of that name is refused in the other process too.
    EXPECT_EQ(peer.send("create " + text), "error 6");
}

TEST_F(CrossProcess, NameExistsWhileAnyProcessHoldsIt) {
    name("held");
    ASSERT_EQ(peer.send("create " + text), "ok 0");
    unique_handle mine(CreateMutexW(nullptr, FALSE, wide.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_EQ(peer.send("close " + text), "ok");
    // This process still holds it.
    EXPECT_EQ(peer.send("create " + text), "ok 183");
    ASSERT_EQ(peer.send("close " + text), "ok");
    mine.reset();
    // Nobody holds it any more.
    EXPECT_EQ(peer.send("create " + text), "ok 0");
}

TEST_F(CrossProcess, NameGoesWithAProcessThatDies) {
    name("dies");
    ASSERT_EQ(peer.send("create " + text), "ok 0");
    EXPECT_EQ(peer.finish("die"), 3);
    unique_handle mine(CreateMutexW(nullptr, FALSE, wide.c_str()));
    ASSERT_TRUE(mine.valid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(CrossProcess, MutexOwnedByAnotherProcessIsWaitedFor) {
    name("owned-there");
    ASSERT_EQ(peer.send("create " + text), "ok 0");
    ASSERT_EQ(peer.send("own " + text), "ok 0");
    unique_handle mine(CreateMutexW(nullptr, TRUE, wide.c_str())); // exists: not owned by this process
    ASSERT_TRUE(mine.valid());
    EXPECT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mine.get(), 100), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));

    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        result = WaitForSingleObject(mine.get(), 10000);
        if (result == WAIT_OBJECT_0) {
            ReleaseMutex(mine.get());
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.send("release " + text), "ok");
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST_F(CrossProcess, MutexOwnedHereIsWaitedForThere) {
    name("owned-here");
    unique_handle mine(CreateMutexW(nullptr, TRUE, wide.c_str()));
    ASSERT_TRUE(mine.valid());
    ASSERT_EQ(peer.send("create " + text), "ok 183");
    EXPECT_EQ(peer.send("own " + text + " 50"), "ok 258");
    ASSERT_TRUE(ReleaseMutex(mine.get()));
    EXPECT_EQ(peer.send("own " + text + " 5000"), "ok 0");
    EXPECT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_TIMEOUT);
    // Another process's thread owns it: releasing here is refused.
    EXPECT_FALSE(ReleaseMutex(mine.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(CrossProcess, ProcessDyingWithTheMutexLeavesItAbandoned) {
    name("abandoned");
    ASSERT_EQ(peer.send("create " + text), "ok 0");
    ASSERT_EQ(peer.send("own " + text), "ok 0");
    unique_handle mine(CreateMutexW(nullptr, FALSE, wide.c_str()));
    ASSERT_TRUE(mine.valid());
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(mine.get(), 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(peer.finish("die"), 3);
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
    // The waiter's thread owned it and has ended too: abandoned once more.
    EXPECT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_ABANDONED);
    ASSERT_TRUE(ReleaseMutex(mine.get()));
    EXPECT_EQ(WaitForSingleObject(mine.get(), 0), WAIT_OBJECT_0);
    ReleaseMutex(mine.get());
}

TEST_F(CrossProcess, CleanExitReleasesTheMutex) {
    name("clean");
    ASSERT_EQ(peer.send("create " + text), "ok 0");
    ASSERT_EQ(peer.send("own " + text), "ok 0");
    unique_handle mine(CreateMutexW(nullptr, FALSE, wide.c_str()));
    EXPECT_EQ(peer.finish("exit"), 0);
    EXPECT_EQ(WaitForSingleObject(mine.get(), 1000), WAIT_OBJECT_0);
    ReleaseMutex(mine.get());
}

TEST_F(CrossProcess, EventsAreShared) {
    name("manual");
    unique_handle manual(CreateEventW(nullptr, TRUE, FALSE, wide.c_str()));
    ASSERT_TRUE(manual.valid());
    ASSERT_EQ(peer.send("event " + text), "ok 183");
    EXPECT_EQ(peer.send("wait " + text + " 0"), "ok 258");
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(manual.get(), 10000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(peer.send("set " + text), "ok");
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(peer.send("wait " + text + " 0"), "ok 0"); // manual reset: still signaled
    ASSERT_TRUE(ResetEvent(manual.get()));
    EXPECT_EQ(peer.send("wait " + text + " 0"), "ok 258");

    name("auto");
    ASSERT_EQ(peer.send("event " + text), "ok 0");
    unique_handle automatic(CreateEventW(nullptr, TRUE, FALSE, wide.c_str())); // keeps the peer's kind
    ASSERT_TRUE(SetEvent(automatic.get()));
    EXPECT_EQ(peer.send("wait " + text + " 1000"), "ok 0");
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT); // consumed by the peer's wait
}

} // namespace
