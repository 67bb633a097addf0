// The counter of exceptions raised on host threads. On Linux it stands in for the C++ runtime's throw
// entry point, __cxa_throw, and hands every exception on to the runtime's own; on Windows a vectored
// exception handler sees the code with which mingw-w64's runtime raises a C++ exception.

#include "support/raised_exceptions.hpp"

#include "errors/library_thread.hpp"

#include <array>
#include <atomic>
#include <new>
#include <typeinfo>

#if defined(_WIN32)
#include "platform/win32.hpp"
#else
#include <dlfcn.h>
#endif

namespace quarrow::test {
namespace {

std::atomic<std::uint64_t> raised{0};

// The type names of the first exceptions counted; names of type_info objects live as long as the program.
constexpr std::size_t kept_types = 8;
std::array<std::atomic<const char*>, kept_types> types{};

thread_local bool on_purpose = false;

void count(const char* type_name) noexcept {
    if (on_purpose || errors::on_library_thread()) {
        return;
    }
    const std::uint64_t index = raised.fetch_add(1, std::memory_order_relaxed);
    if (index < kept_types) {
        types[index].store(type_name, std::memory_order_relaxed);
    }
}

} // namespace

std::uint64_t exceptions_raised_on_host_threads() noexcept {
    return raised.load(std::memory_order_relaxed);
}

std::string raised_exception_types() {
    std::string text;
    for (const std::atomic<const char*>& type : types) {
        const char* name = type.load(std::memory_order_relaxed);
        if (name == nullptr) {
            break;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += name;
    }
    return text;
}

RaisingOnPurpose::RaisingOnPurpose() noexcept : previous_(on_purpose) {
    on_purpose = true;
}

RaisingOnPurpose::~RaisingOnPurpose() {
    on_purpose = previous_;
}

} // namespace quarrow::test

#if defined(_WIN32)

namespace {

// The code with which the compiler's runtime raises a C++ exception through the system's dispatcher. The
// type is not at hand here, so a lack of memory counts too: the Windows programs inject none.
constexpr DWORD cxx_exception_code = 0x20474343;

LONG WINAPI count_exception(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == cxx_exception_code) {
        quarrow::test::count("C++ exception");
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Installed before main runs, for the program's life.
const PVOID handler_at_start = AddVectoredExceptionHandler(1, &count_exception);

} // namespace

#else

namespace {

bool is_lack_of_memory(const std::type_info& type) noexcept {
    return type == typeid(std::bad_alloc) || type == typeid(std::bad_array_new_length);
}

using ThrowEntry = void (*)(void*, std::type_info*, void (*)(void*));

} // namespace

// Stands in for the runtime's entry point: the program's own definition comes first in the search order,
// so every throw of the process, inside the shared libraries too, passes here on its way to the runtime.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    if (!is_lack_of_memory(*type)) {
        quarrow::test::count(type->name());
    }
    static const auto runtime_throw = reinterpret_cast<ThrowEntry>(dlsym(RTLD_NEXT, "__cxa_throw"));
    runtime_throw(object, type, destroy);
    __builtin_unreachable();
}

#endif
