// The rules' simulation: a document and a timeline of input in, the timed output out. It needs no
// context, no driver and no administrator.

#include "bridge/operations.hpp"
#include "rules/simulation.hpp"

namespace quarrow::bridge {
namespace operations {

Answer simulate_rules(BridgeSession&, const nlohmann::json& arguments) {
    return rules::simulate(arguments);
}

} // namespace operations
} // namespace quarrow::bridge
