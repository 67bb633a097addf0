#pragma once
// Counts the C++ exceptions raised on host threads: every thread of a test program but the library's own
// capture threads, leaving out a lack of memory, which the library may still raise and answers as such.
// Linked into every test program through the test support library, whose main (main.cpp) installs
// check_every_test(): a test during which an exception is counted fails, and so does a program that
// counts one outside its tests. A new test is checked without asking for it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarrow::test {

// The exceptions counted so far in this process.
std::uint64_t exceptions_raised_on_host_threads() noexcept;

// The first few of the exceptions counted after the count stood at `count`: for each its type and the
// return addresses of the frames that raised it, as module and offset ("std::invalid_argument raised at
// driver_tests+0x4f2a1 driver_tests+0x4d0c0 ..."; on Windows, which shows no type, "C++ exception
// raised at driver_tests.exe+0x..."). Empty when none was counted since.
std::string describe_raised_since(std::uint64_t count);

// Adds to GoogleTest's listeners the check that fails a test during which an exception was counted, with
// the test's name, how many were counted and describe_raised_since().
void check_every_test();

// The exceptions counted outside any test (before the first, in a suite's set-up, by a thread that
// outlived its test), and the first few of them described as above.
std::uint64_t exceptions_raised_outside_tests() noexcept;
std::string describe_raised_outside_tests();

// For what sees the exceptions raised (on Linux the runtime's throw entry, raised_exceptions_linux.cpp):
// whether the calling thread's exceptions count (it is a host's thread, outside RaisingOnPurpose); the count
// of one exception, with its type's name (which must live as long as the program) and the return
// addresses of the frames that raised it, innermost first, of which the first raised_frames_kept are kept.
inline constexpr std::size_t raised_frames_kept = 8;
bool counting_on_this_thread() noexcept;
void count_raised_exception(const char* type, void* const* frames, std::size_t depth) noexcept;
#if !defined(_WIN32)
// Looks up the runtime's own throw entry and loads the unwinder that the count's backtrace uses, before
// the first test; check_every_test() calls it, which also links the stand-in into every program (a
// sanitizer's runtime defines the entry as well, and would otherwise be taken instead).
void prepare_throw_entry() noexcept;
#endif

// Inside its scope the calling thread's exceptions are not counted: for a test that raises on purpose
// (a test of the failure classifier, of a throwing test helper). Keep the scope to the raising calls.
class RaisingOnPurpose {
public:
    RaisingOnPurpose() noexcept;
    ~RaisingOnPurpose();
    RaisingOnPurpose(const RaisingOnPurpose&) = delete;
    RaisingOnPurpose& operator=(const RaisingOnPurpose&) = delete;

private:
    bool previous_;
};

} // namespace quarrow::test
