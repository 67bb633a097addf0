// The probe of the exception counter: each test raises, or does not, in one way, for
// check_counter.sh to see how the test support's main judges it. Not a test program of the suite itself:
// most of these tests fail on purpose.

#include "errors/library_thread.hpp"
#include "support/raised_exceptions.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Raises and catches an exception of this type; answers whether it was caught.
template <typename Exception> bool raise_and_catch(const char* text) {
    try {
        throw Exception(text);
    } catch (const Exception&) {
        return true;
    }
}

TEST(Probe, PassesWithoutRaising) {
    EXPECT_EQ(quarrow::test::exceptions_raised_on_host_threads(), 0u);
}

TEST(Probe, RaisesAndCatchesOnTheTestThread) {
    EXPECT_TRUE(raise_and_catch<std::runtime_error>("raised by mistake"));
}

TEST(Probe, RaisesTenTimes) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(raise_and_catch<std::out_of_range>("raised by mistake"));
    }
}

// std::stoul raises from inside the C++ runtime's own library.
TEST(Probe, TheRuntimeLibraryRaises) {
    bool caught = false;
    try {
        (void)std::stoul("not a number");
    } catch (const std::invalid_argument&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

TEST(Probe, RaisesOnAnotherHostThread) {
    bool caught = false;
    std::thread host([&] { caught = raise_and_catch<std::logic_error>("raised by mistake"); });
    host.join();
    EXPECT_TRUE(caught);
}

TEST(Probe, RaisesOnPurpose) {
    const quarrow::test::RaisingOnPurpose on_purpose;
    EXPECT_TRUE(raise_and_catch<std::runtime_error>("raised on purpose"));
}

TEST(Probe, RaisesOnALibraryThread) {
    bool caught = false;
    std::thread capture([&] {
        quarrow::errors::mark_library_thread();
        caught = raise_and_catch<std::runtime_error>("raised inside the library's own thread");
    });
    capture.join();
    EXPECT_TRUE(caught);
}

TEST(Probe, RunsOutOfMemory) {
    bool caught = false;
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
        caught = true;
    }
    EXPECT_TRUE(caught);
}

// Raises before its one test, outside it.
class RaisingSetUp : public testing::Test {
protected:
    static void SetUpTestSuite() { EXPECT_TRUE(raise_and_catch<std::domain_error>("raised outside a test")); }
};

TEST_F(RaisingSetUp, PassesItself) {
    SUCCEED();
}

} // namespace
