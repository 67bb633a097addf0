#include "errors/library_thread.hpp"

namespace quarrow::errors {
namespace {

// A plain flag: a thread_local with a destructor would keep the DLL referenced by every thread that ever
// called it (see last_error.cpp).
thread_local bool library_thread = false;

} // namespace

void mark_library_thread() noexcept {
    library_thread = true;
}

bool on_library_thread() noexcept {
    return library_thread;
}

} // namespace quarrow::errors
