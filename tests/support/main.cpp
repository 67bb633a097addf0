// The main of every test program. On the simulated machine each test process gets a machine of its own
// (a fresh folder named by QUARROW_SIM_MACHINE, set before anything runs and removed at exit), so that
// tests running side by side never see each other's named objects; processes the test starts inherit
// it. On Windows the real machine stands and this only runs GoogleTest.

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "sim/core/private_machine.hpp"
#endif

int main(int argc, char** argv) {
#if !defined(_WIN32)
    const sim::PrivateMachine machine("test");
#endif
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
