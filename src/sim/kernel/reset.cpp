#include "sim/core/faults.hpp"
#include "sim/kernel/kernel.hpp"

namespace sim::kernel {

void reset() noexcept {
    faults::clear();
    set_time_scale(1.0);
    set_english_texts_installed(true);
}

} // namespace sim::kernel
