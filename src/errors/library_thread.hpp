#pragma once
// The threads that the library starts itself (the capture thread) run on stacks of their own and may
// raise C++ exceptions inside themselves. Every other thread that runs library code is a host's, and
// nothing is raised on it: a failure travels as a Result (errors/result.hpp). The mark lets a test tell
// the two apart when it counts what was raised.

namespace quarrow::errors {

// Marks the calling thread as one of the library's own for the rest of its life. Never raises.
void mark_library_thread() noexcept;

// Whether the calling thread was marked. Never raises.
bool on_library_thread() noexcept;

} // namespace quarrow::errors
