#pragma once
// Control interface of the simulated machine's kernel for tests and the control actions. The Win32
// functions themselves are declared in sim/api/kernel.hpp.

#include "sim/kernel/handles.hpp"

namespace sim::kernel {

// Makes the machine's clock run faster: a simulated duration of d milliseconds (a finite wait timeout,
// a Sleep) lasts d * scale real milliseconds, and GetTickCount64 advances by 1 / scale per real
// millisecond. 1.0 is real time; for example 0.001 makes a 30,000 ms wait last 30 ms. Scales outside
// (0, 1] are refused with std::invalid_argument.
void set_time_scale(double scale);
double time_scale() noexcept;

// Whether the machine has the US English texts besides its own language's. A Windows installed in
// another language often has not: a FormatMessage that names US English then fails with
// ERROR_RESOURCE_LANG_NOT_FOUND, while the neutral and default languages still answer (here with the
// same texts, standing for the system's own words). True after "reset".
void set_english_texts_installed(bool installed) noexcept;

// The "reset" of the machine's kernel: clears injected faults, the time scale and the languages. Handles,
// objects and names stay as they are, in this process and in others.
void reset() noexcept;

} // namespace sim::kernel
