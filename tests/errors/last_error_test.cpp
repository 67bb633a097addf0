#include "errors/last_error.hpp"
#include "platform/win32.hpp"
#include "platform/windows_error.hpp"
#include "support/raised_exceptions.hpp"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "sim/kernel/kernel.hpp"
#endif

#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using quarrow::errors::last_error_code;
using quarrow::errors::last_error_message;
using quarrow::errors::record_current_failure;
using quarrow::errors::record_last_error;

const std::string suffix_start = " (Windows error ";

// The system text between "label: " and " (Windows error N)" of a recorded text, after checking the
// parts around it.
std::string system_text_of(const std::string& text, const std::string& label, std::uint32_t code) {
    const std::string head = label + ": ";
    const std::string tail = suffix_start + std::to_string(code) + ")";
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    EXPECT_GE(text.size(), head.size() + tail.size()) << text;
    if (text.size() < head.size() + tail.size()) {
        return {};
    }
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    return text.substr(head.size(), text.size() - head.size() - tail.size());
}

// The recorded system text is the US English message exactly as the system writes it, line break
// included. The simulated machine's texts are known; under Wine only the shape is.
void expect_system_text(const std::string& text, const char* us_english) {
#if defined(_WIN32)
    (void)us_english;
    ASSERT_GE(text.size(), 3U) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
    EXPECT_NE(text[0], ' ') << text;
#else
    EXPECT_EQ(text, us_english);
#endif
}

TEST(LastError, FreshThreadHasNoError) {
    std::thread([] {
        EXPECT_EQ(last_error_code(), 0U);
        EXPECT_STREQ(last_error_message(), "");
    }).join();
}

TEST(LastError, ComposesLabelUntrimmedSystemTextAndCode) {
    SetLastError(0);
    record_last_error(5, "Open driver");
    EXPECT_EQ(last_error_code(), 5U);
    EXPECT_EQ(GetLastError(), 5U);
    expect_system_text(system_text_of(last_error_message(), "Open driver", 5), "Access is denied.\r\n");

    record_last_error(87, quarrow::errors::component_label);
    EXPECT_EQ(last_error_code(), 87U);
    EXPECT_EQ(GetLastError(), 87U);
    expect_system_text(system_text_of(last_error_message(), "Quarrow", 87),
                       "The parameter is incorrect.\r\n");
}

#if !defined(_WIN32)
// A Windows installed in another language often has no US English texts: the message in the system's
// own language stands in, rather than no reason at all.
TEST(LastError, WithoutUsEnglishTextsTheSystemLanguageStandsIn) {
    sim::kernel::set_english_texts_installed(false);
    record_last_error(5, "Open driver");
    const std::string text = last_error_message();
    sim::kernel::set_english_texts_installed(true);
    EXPECT_EQ(text, "Open driver: Access is denied.\r\n (Windows error 5)");
}
#endif

TEST(LastError, CodeWithoutSystemMessageLeavesTwoBlanks) {
    for (const std::uint32_t code : {0xFFFFFFFFU, 0x20000001U}) {
        record_last_error(code, "Quarrow");
        EXPECT_EQ(last_error_code(), code);
        EXPECT_EQ(GetLastError(), code);
        EXPECT_EQ(std::string(last_error_message()),
                  "Quarrow:  (Windows error " + std::to_string(code) + ")");
    }
}

TEST(LastError, SuccessClearsEarlierFailure) {
    record_last_error(5, "Open driver");
    ASSERT_EQ(GetLastError(), 5U);
    record_last_error(0, "Quarrow");
    EXPECT_EQ(last_error_code(), 0U);
    EXPECT_STREQ(last_error_message(), "");
    EXPECT_EQ(GetLastError(), 0U);
}

struct Classification {
    const char* name;
    std::function<void()> raise;
    std::uint32_t code;
    const char* label; // null: the failure's own what()
    const char* us_english;
};

TEST(LastError, ClassifiesTheFailureInHand) {
    // Raises on purpose.
    const quarrow::test::RaisingOnPurpose on_purpose;
    const std::vector<Classification> cases = {
        {"windows failure", [] { quarrow::raise_windows_error("Create readiness event", 5); }, 5, nullptr,
         "Access is denied.\r\n"},
        {"thread failure",
         [] {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                     "Start capture thread");
         },
         static_cast<std::uint32_t>(static_cast<int>(std::errc::resource_unavailable_try_again)), nullptr,
         "An attempt was made to load a program with an incorrect format.\r\n"},
        {"out of memory", [] { throw std::bad_alloc(); }, 8, "Quarrow",
         "Not enough memory resources are available to process this command.\r\n"},
        {"argument failure", [] { throw std::invalid_argument("Invalid device ID"); }, 87, nullptr,
         "The parameter is incorrect.\r\n"},
        {"other standard failure", [] { throw std::runtime_error("Capture context is closed"); }, 87, nullptr,
         "The parameter is incorrect.\r\n"},
        {"anything else", [] { throw 42; }, 31, "Quarrow",
         "A device attached to the system is not functioning.\r\n"},
    };
    for (const Classification& c : cases) {
        SCOPED_TRACE(c.name);
        std::string label = c.label == nullptr ? "" : c.label;
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const std::exception& failure) {
            if (c.label == nullptr) {
                label = failure.what();
            }
            record_current_failure();
        } catch (...) {
            record_current_failure();
        }
        EXPECT_EQ(last_error_code(), c.code);
        EXPECT_EQ(GetLastError(), c.code);
        expect_system_text(system_text_of(last_error_message(), label, c.code), c.us_english);
    }
}

TEST(LastError, WindowsFailureDescribesItsCodeTwice) {
    // Raises on purpose.
    const quarrow::test::RaisingOnPurpose on_purpose;
    try {
        quarrow::raise_windows_error("Create readiness event", 5);
    } catch (...) {
        record_current_failure();
    }
    const std::string text = last_error_message();
    const std::string head = "Create readiness event: " + quarrow::windows_category().message(5) + ": ";
    ASSERT_EQ(text.substr(0, head.size()), head);
#if !defined(_WIN32)
    EXPECT_EQ(text, "Create readiness event: Access is denied.: Access is denied.\r\n (Windows error 5)");
#endif
}

TEST(LastError, OutsideAHandlerRecordsGeneralFailure) {
    record_current_failure();
    EXPECT_EQ(last_error_code(), 31U);
    expect_system_text(system_text_of(last_error_message(), "Quarrow", 31),
                       "A device attached to the system is not functioning.\r\n");
}

TEST(LastError, EachThreadReadsItsOwnRecord) {
    record_last_error(5, "Main thread");
    const std::string main_text = last_error_message();
    // Both threads record before either reads its record back. (Futures rather than std::latch: the
    // latch of mingw-w64's libstdc++ 12 can miss its wake-up under Wine.)
    std::promise<void> recorded[2];
    const std::shared_future<void> done[2] = {recorded[0].get_future().share(),
                                              recorded[1].get_future().share()};
    std::string texts[2];
    std::uint32_t codes[2] = {};
    std::uint32_t windows_codes[2] = {};
    auto worker = [&](int index, const std::function<void()>& raise) {
        const quarrow::test::RaisingOnPurpose on_purpose;
        try {
            raise();
        } catch (...) {
            record_current_failure();
        }
        // Read before any other system call can change it; waiting may.
        windows_codes[index] = GetLastError();
        recorded[index].set_value();
        done[0].wait();
        done[1].wait();
        codes[index] = last_error_code();
        texts[index] = last_error_message();
    };
    std::thread first(worker, 0, [] { quarrow::raise_windows_error("Open driver", 2); });
    std::thread second(worker, 1, [] { throw std::invalid_argument("Invalid device ID"); });
    first.join();
    second.join();

    EXPECT_EQ(codes[0], 2U);
    EXPECT_EQ(windows_codes[0], 2U);
    EXPECT_EQ(texts[0].rfind("Open driver: ", 0), 0U) << texts[0];
    EXPECT_NE(texts[0].find(" (Windows error 2)"), std::string::npos) << texts[0];
    EXPECT_EQ(codes[1], 87U);
    EXPECT_EQ(windows_codes[1], 87U);
    expect_system_text(system_text_of(texts[1], "Invalid device ID", 87), "The parameter is incorrect.\r\n");
    // The other threads' recordings left this thread's record alone.
    EXPECT_EQ(last_error_code(), 5U);
    EXPECT_EQ(last_error_message(), main_text);
}

} // namespace
