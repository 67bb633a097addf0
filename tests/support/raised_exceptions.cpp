// The counter of exceptions raised on host threads, what it keeps of each one and the check of every
// test. What sees the exceptions is each system's own: on Linux raised_exceptions_linux.cpp stands in for
// the C++ runtime's throw entry point; on Windows a vectored exception handler, below, sees the code with
// which mingw-w64's runtime raises a C++ exception.

#include "support/raised_exceptions.hpp"

#include "errors/library_thread.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#if defined(_WIN32)
#include "platform/win32.hpp"
#else
#include <cxxabi.h>
#include <dlfcn.h>
#endif

namespace quarrow::test {
namespace {

std::atomic<std::uint64_t> raised{0};
// Counted during a test, and so already reported with it.
std::atomic<std::uint64_t> raised_in_tests{0};
std::atomic<bool> test_running{false};

thread_local bool on_purpose = false;

// What is kept of one exception counted: enough to say what it was and where it was raised.
constexpr std::uint64_t no_index = std::numeric_limits<std::uint64_t>::max();
struct Record {
    // The count this record holds, stored last; no_index while it is being written.
    std::atomic<std::uint64_t> index{no_index};
    std::atomic<const char*> type{nullptr}; // a type_info's name, which lives as long as the program
    std::atomic<bool> in_test{false};
    std::atomic<std::size_t> depth{0};
    std::array<std::atomic<void*>, raised_frames_kept> frames{};
};

// The last records, each at its count modulo their number: a test reads those of its own counts.
constexpr std::size_t kept_records = 64;
std::array<Record, kept_records> records;

// How many exceptions a description names.
constexpr std::uint64_t described = 4;

std::string readable_type_name(const char* name) {
#if !defined(_WIN32)
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && readable != nullptr) {
        return readable.get();
    }
#endif
    return name;
}

// A return address as the module it lies in and the offset of its call there: what addr2line -e MODULE
// takes.
std::string frame_text(void* address) {
    char text[64];
    const auto at = reinterpret_cast<std::uintptr_t>(address) - 1;
#if defined(_WIN32)
    HMODULE module = nullptr;
    char path[MAX_PATH];
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(address), &module) &&
        GetModuleFileNameA(module, path, MAX_PATH) != 0) {
        std::string name = path;
        if (const std::size_t slash = name.find_last_of("\\/"); slash != std::string::npos) {
            name.erase(0, slash + 1);
        }
        std::snprintf(text, sizeof text, "+0x%zx",
                      static_cast<std::size_t>(at - reinterpret_cast<std::uintptr_t>(module)));
        return name + text;
    }
#else
    Dl_info module{};
    if (dladdr(address, &module) != 0 && module.dli_fname != nullptr) {
        std::string name = module.dli_fname;
        if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
            name.erase(0, slash + 1);
        }
        std::snprintf(text, sizeof text, "+0x%zx",
                      static_cast<std::size_t>(at - reinterpret_cast<std::uintptr_t>(module.dli_fbase)));
        return name + text;
    }
#endif
    std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(at));
    return text;
}

// The record of count `index`, described; empty when a later count took its place.
std::string describe(std::uint64_t index, bool* in_test) {
    const Record& record = records[index % kept_records];
    if (record.index.load(std::memory_order_acquire) != index) {
        return std::string();
    }
    std::string text = readable_type_name(record.type.load(std::memory_order_relaxed));
    const std::size_t depth = record.depth.load(std::memory_order_relaxed);
    if (depth != 0) {
        text += " raised at";
        for (std::size_t i = 0; i < depth; ++i) {
            text += ' ' + frame_text(record.frames[i].load(std::memory_order_relaxed));
        }
    }
    if (in_test != nullptr) {
        *in_test = record.in_test.load(std::memory_order_relaxed);
    }
    // Taken again meanwhile: the fields may be of the later one.
    return record.index.load(std::memory_order_acquire) == index ? text : std::string();
}

std::string join(std::string text, const std::string& part) {
    if (!text.empty()) {
        text += "; ";
    }
    return text + (part.empty() ? std::string("(no longer kept)") : part);
}

#if defined(_WIN32)
// The offsets are from the image's base, which the program's headers give (objdump -p: ImageBase).
constexpr const char* frames_hint =
    " (x86_64-w64-mingw32-addr2line -Cfpe MODULE IMAGEBASE+OFFSET... names the frames)";
#else
constexpr const char* frames_hint = " (addr2line -Cfpe MODULE OFFSET... names the frames)";
#endif

// Fails the test during which an exception was counted. GoogleTest calls the listeners' OnTestEnd in the
// reverse order of their addition, so this runs while the test is still the current one, before the
// printer reports its outcome.
class FailTestsThatRaise : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override {
        at_start_ = raised.load(std::memory_order_relaxed);
        test_running.store(true, std::memory_order_relaxed);
    }

    void OnTestEnd(const testing::TestInfo& test) override {
        test_running.store(false, std::memory_order_relaxed);
        const std::uint64_t during = raised.load(std::memory_order_relaxed) - at_start_;
        raised_in_tests.fetch_add(during, std::memory_order_relaxed);
        if (during != 0) {
            ADD_FAILURE()
                << test.test_suite_name() << '.' << test.name() << ": " << during
                << " C++ exception(s) raised on a host thread, where the library raises none but "
                   "a lack of memory (a test that raises on purpose says so with RaisingOnPurpose): "
                << describe_raised_since(at_start_) << frames_hint;
        }
    }

private:
    std::uint64_t at_start_ = 0;
};

} // namespace

std::uint64_t exceptions_raised_on_host_threads() noexcept {
    return raised.load(std::memory_order_relaxed);
}

std::string describe_raised_since(std::uint64_t count) {
    const std::uint64_t now = raised.load(std::memory_order_relaxed);
    std::string text;
    for (std::uint64_t index = count; index < now && index - count < described; ++index) {
        text = join(std::move(text), describe(index, nullptr));
    }
    if (now > count + described) {
        text += "; and " + std::to_string(now - count - described) + " more";
    }
    return text;
}

void check_every_test() {
#if !defined(_WIN32)
    prepare_throw_entry();
#endif
    testing::UnitTest::GetInstance()->listeners().Append(new FailTestsThatRaise); // GoogleTest owns it
}

std::uint64_t exceptions_raised_outside_tests() noexcept {
    return raised.load(std::memory_order_relaxed) - raised_in_tests.load(std::memory_order_relaxed);
}

std::string describe_raised_outside_tests() {
    const std::uint64_t now = raised.load(std::memory_order_relaxed);
    std::string text;
    std::uint64_t named = 0;
    for (std::uint64_t index = now > kept_records ? now - kept_records : 0; index < now && named < described;
         ++index) {
        bool in_test = true;
        if (const std::string part = describe(index, &in_test); !part.empty() && !in_test) {
            text = join(std::move(text), part);
            ++named;
        }
    }
    return text;
}

RaisingOnPurpose::RaisingOnPurpose() noexcept : previous_(on_purpose) {
    on_purpose = true;
}

RaisingOnPurpose::~RaisingOnPurpose() {
    on_purpose = previous_;
}

bool counting_on_this_thread() noexcept {
    return !on_purpose && !errors::on_library_thread();
}

void count_raised_exception(const char* type, void* const* frames, std::size_t depth) noexcept {
    const std::uint64_t index = raised.fetch_add(1, std::memory_order_relaxed);
    Record& record = records[index % kept_records];
    record.index.store(no_index, std::memory_order_relaxed);
    record.type.store(type, std::memory_order_relaxed);
    record.in_test.store(test_running.load(std::memory_order_relaxed), std::memory_order_relaxed);
    depth = depth < raised_frames_kept ? depth : raised_frames_kept;
    for (std::size_t i = 0; i < depth; ++i) {
        record.frames[i].store(frames[i], std::memory_order_relaxed);
    }
    record.depth.store(depth, std::memory_order_relaxed);
    record.index.store(index, std::memory_order_release);
}

} // namespace quarrow::test

#if defined(_WIN32)

namespace {

// The code with which the compiler's runtime raises a C++ exception through the system's dispatcher. The
// type is not at hand here, so a lack of memory counts too: the Windows programs inject none.
constexpr DWORD cxx_exception_code = 0x20474343;

// The frames of the program's own image that raised the exception: the stack from this handler, past the
// system's dispatcher, whose frames lie in other modules, and on through the runtime's throw (linked into
// the program) to the frame that raised.
std::size_t raising_frames(void** frames, std::size_t room) {
    void* stack[64];
    const WORD depth = RtlCaptureStackBackTrace(0, 64, stack, nullptr);
    const HMODULE program = GetModuleHandleW(nullptr);
    bool past_dispatcher = false;
    std::size_t kept = 0;
    for (WORD i = 0; i < depth && kept < room; ++i) {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(stack[i]), &module);
        if (module != program) {
            past_dispatcher = true;
        } else if (past_dispatcher) {
            frames[kept++] = stack[i];
        }
    }
    return kept;
}

LONG WINAPI count_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == cxx_exception_code &&
        quarrow::test::counting_on_this_thread()) {
        void* frames[quarrow::test::raised_frames_kept];
        quarrow::test::count_raised_exception("C++ exception", frames,
                                              raising_frames(frames, quarrow::test::raised_frames_kept));
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Installed before main runs, for the program's life.
const PVOID handler_at_start = AddVectoredExceptionHandler(1, &count_exception);

} // namespace

#endif
