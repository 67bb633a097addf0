// With the system's own functions in the driver table, as in the DLL that users load: this machine has
// no QuarrowKeyboardMouse driver.

#include "capture/context.hpp"
#include "support/driver_machine.hpp"
#include "support/json_call.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quarrow::test {
namespace {

std::string recorded(const std::string& label, DWORD code) {
    char buffer[1024] = {};
    (void)FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                         MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer, nullptr);
    return label + ": " + buffer + " (Windows error " + std::to_string(code) + ")";
}

TEST(SystemDriver, CreationFailsWith2AndLastErrorTellsWhy) {
    const SystemDriver system;
    const std::size_t handles = open_handle_count();
    OpenSession host;
    EXPECT_EQ(host.call(R"({"operation":"initialize"})"),
              R"({"code":2,"message":"Cannot create interception context","ok":false})");
    const auto error = nlohmann::json::parse(host.call(R"({"operation":"last_error"})").value_or("null"));
    EXPECT_EQ(error["result"]["code"], 2);
    EXPECT_EQ(error["result"]["message"],
              recorded(windows_failure_text(
                           "Driver initialization failed; run Setup and restart Windows if requested", 2),
                       2));
    // Every later operation that needs a context tries again, and fails the same way.
    EXPECT_EQ(host.call(R"({"operation":"get_filter","arguments":{"device":1}})"),
              R"({"code":2,"message":"Cannot create interception context","ok":false})");
    EXPECT_EQ(host.close(), 0U);
    EXPECT_LE(open_handle_count(), handles + 1) << "Wine's SetupAPI keeps one key open after its first use";
}

TEST(SystemDriver, InstalledAnswersFalseWithTheReason) {
    const SystemDriver system;
    OpenSession host;
    EXPECT_EQ(host.call(R"({"operation":"installed"})"), R"({"ok":true,"result":{"installed":false}})");
    const auto error = nlohmann::json::parse(host.call(R"({"operation":"last_error"})").value_or("null"));
    EXPECT_EQ(error["result"]["code"], 2);
    EXPECT_EQ(error["result"]["message"],
              recorded(windows_failure_text("Open Quarrow (install driver and run as administrator)", 2), 2));
}

} // namespace
} // namespace quarrow::test
