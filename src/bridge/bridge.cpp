#include "bridge/bridge.hpp"

namespace quarrow::bridge {
namespace {

// Constructed when the library is loaded, destroyed when it is unloaded.
Bridge bridge;

} // namespace

Bridge& the_bridge() noexcept {
    return bridge;
}

} // namespace quarrow::bridge
