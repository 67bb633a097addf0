// The main of every test program. On the simulated machine each test process gets a machine of its own
// (a fresh folder named by QUARROW_SIM_MACHINE, set before anything runs and removed at exit), so that
// tests running side by side never see each other's named objects; processes the test starts inherit
// it. On Windows the real machine stands.
//
// Every test is checked for C++ exceptions raised on a host thread (support/raised_exceptions.hpp): the
// library answers every failure but a lack of memory without raising one, so a test during which one is
// counted fails, and so does a program that counts one outside its tests.

#include "support/raised_exceptions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#if !defined(_WIN32)
#include "sim/core/private_machine.hpp"
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
    const sim::PrivateMachine machine("test");
#endif
    testing::InitGoogleTest(&argc, argv);
    quarrow::test::check_every_test();
    const int status = RUN_ALL_TESTS();
    if (const std::uint64_t outside = quarrow::test::exceptions_raised_outside_tests(); outside != 0) {
        std::fprintf(stderr, "FAILED: %llu C++ exception(s) raised on a host thread outside any test: %s\n",
                     static_cast<unsigned long long>(outside),
                     quarrow::test::describe_raised_outside_tests().c_str());
        return 1;
    }
    return status;
}
