// The stuck-key oracle (tests/oracle/stuck_keys.hpp) with its choices taken from the input: a rules
// document of every kind of action, input of two keyboards and a mouse, and disruptions (replacement,
// clear, cancel, close, session close, unplug and replug, refused sends, revocation). A key left down at
// the system, a release the system was sent for a key it did not hold, or CapsLock going down at all is
// a finding; the input that found it belongs in corpus/stuck_keys.

#include "support/harness.hpp"

#include "oracle/stuck_keys.hpp"
#include "platform/win32.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

namespace {

using namespace quarrow::fuzz;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    use_private_machine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    control({{"action", "reset"}});
    FuzzedDataProvider input(data, size);
    const quarrow::oracle::Choose choose = [&](unsigned bound) {
        return input.ConsumeIntegralInRange<unsigned>(0, bound - 1);
    };
    const quarrow::oracle::OracleMachine machine{[] {
                                                     control({{"action", "settle"}, {"timeout", 20000}});
                                                 },
                                                 [](unsigned ms) { Sleep(ms); }};
    const quarrow::oracle::OracleRun run = quarrow::oracle::run_stuck_keys(choose, 64, machine);
    if (!run.problems.empty()) {
        fail("a key stuck or toggled: " + run.problems + "\n" + run.script);
    }
    control({{"action", "reset"}});
    return 0;
}
