// The exception counter's view on Linux: a stand-in for the C++ runtime's throw entry point, __cxa_throw,
// that counts and hands every exception on to the runtime's own. The program's own definition comes first
// in the search order, and the test programs export it (tests/CMakeLists.txt), so every throw of the
// process passes here: the library's, and those inside the runtime's shared library too.
//
// Nothing in this file may raise before the definition: the compiler declares __cxa_throw at the first
// throw expression it meets, with a type that differs from this one.

#if !defined(_WIN32)

#include "support/raised_exceptions.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <array>
#include <new>
#include <typeinfo>

namespace {

bool is_lack_of_memory(const std::type_info& type) noexcept {
    return type == typeid(std::bad_alloc) || type == typeid(std::bad_array_new_length);
}

using ThrowEntry = void (*)(void*, std::type_info*, void (*)(void*));

// The runtime's own entry point, the next one in the search order.
ThrowEntry runtime_throw() noexcept {
    static const auto entry = reinterpret_cast<ThrowEntry>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return entry;
}

} // namespace

void quarrow::test::prepare_throw_entry() noexcept {
    (void)runtime_throw();
    // The first backtrace loads the unwinder: here rather than inside a throw.
    void* frame = nullptr;
    (void)backtrace(&frame, 1);
}

// Visible although the build hides symbols by default: the program exports it.
extern "C" [[noreturn]] __attribute__((visibility("default"))) void
__cxa_throw(void* object, std::type_info* type, void (*destroy)(void*)) {
    if (!is_lack_of_memory(*type) && quarrow::test::counting_on_this_thread()) {
        // The first frame is this function's own.
        std::array<void*, quarrow::test::raised_frames_kept + 1> frames{};
        const int depth = backtrace(frames.data(), static_cast<int>(frames.size()));
        quarrow::test::count_raised_exception(type->name(), frames.data() + 1,
                                              depth > 1 ? static_cast<std::size_t>(depth - 1) : 0);
    }
    runtime_throw()(object, type, destroy);
    __builtin_unreachable();
}

#endif
