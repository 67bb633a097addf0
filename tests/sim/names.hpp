#pragma once
// Object names for tests: unique to the test process, so that runs on one machine never meet.

#include "platform/win32.hpp"

#include <string>

namespace quarrow::test {

inline wide_string unique_name(const char* prefix, const char* label) {
    std::string text =
        std::string(prefix) + "QuarrowSimTest." + std::to_string(GetCurrentProcessId()) + "." + label;
    return wide_string(text.begin(), text.end());
}

} // namespace quarrow::test
