#pragma once
// Counts the C++ exceptions raised on host threads: every thread of a test program but the library's own
// capture threads, leaving out a lack of memory, which the library may still raise and answers as such.
// Linked into every test program through the test support library; main.cpp fails the program when the
// count is not 0 at its end, so a new test is checked without asking for it.

#include <cstdint>
#include <string>

namespace quarrow::test {

// The exceptions counted so far in this process.
std::uint64_t exceptions_raised_on_host_threads() noexcept;

// The type names of the first ones counted, for a failure message.
std::string raised_exception_types();

// Inside its scope the calling thread's exceptions are not counted: for a test that raises on purpose
// (a test of the failure classifier, of a throwing test helper).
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
