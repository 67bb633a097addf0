// The stuck-key oracle (tests/oracle/stuck_keys.hpp) over seeded sequences: the seeds that ever failed
// stay in the list below as fixed cases, and a short run of further seeds follows. QUARROW_STUCK_SEED
// replays one seed, QUARROW_STUCK_SEQUENCES runs that many further seeds.

#include "capture_machine.hpp"
#include "oracle/stuck_keys.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace quarrow::test {
namespace {

// Seeds that once failed, with what they found: 1, a key handed to the host and held through an unplug,
// released by the watch after a stop; 24, the release of a remapped key whose refused repeat was taken
// for a refused press; 44 and 51, the release of a button handed to the host reaching the system after a
// stop.
const std::vector<std::uint64_t> failed_once = {1, 24, 44, 51};

std::uint64_t from_environment(const char* name, std::uint64_t otherwise) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : otherwise;
}

std::string run_seed(std::uint64_t seed) {
    const CaptureMachine machine;
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    const oracle::Choose choose = [&](unsigned bound) { return static_cast<unsigned>(random() % bound); };
    const oracle::OracleMachine oracle_machine{[&] { machine.settle(); }, [](unsigned ms) { Sleep(ms); }};
    const oracle::OracleRun run = oracle::run_stuck_keys(choose, 120, oracle_machine);
    if (run.problems.empty()) {
        return {};
    }
    return "seed " + std::to_string(seed) + ": " + run.problems + "\n" + run.script;
}

TEST(StuckKeys, NothingStaysDownNothingToggles) {
    if (const std::uint64_t replay = from_environment("QUARROW_STUCK_SEED", 0); replay != 0) {
        EXPECT_EQ(run_seed(replay), "");
        return;
    }
    for (const std::uint64_t seed : failed_once) {
        EXPECT_EQ(run_seed(seed), "");
    }
    const std::uint64_t sequences = from_environment("QUARROW_STUCK_SEQUENCES", 12);
    for (std::uint64_t seed = 1; seed <= sequences; ++seed) {
        EXPECT_EQ(run_seed(seed), "");
    }
}

} // namespace
} // namespace quarrow::test
