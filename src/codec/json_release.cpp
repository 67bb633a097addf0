#include "codec/json_release.hpp"

#include <array>
#include <iterator>

namespace quarrow::codec {
namespace {

bool holds_children(const nlohmann::json& value) noexcept {
    return value.is_structured() && !value.empty();
}

} // namespace

bool release_json(nlohmann::json& value, std::span<nlohmann::json*> stack) noexcept {
    if (!holds_children(value)) {
        return true;
    }
    if (stack.empty()) {
        return false;
    }
    std::size_t depth = 0;
    stack[depth++] = &value;
    while (depth > 0) {
        nlohmann::json* next = nullptr;
        if (auto* items = stack[depth - 1]->get_ptr<nlohmann::json::array_t*>()) {
            // Scalars and empty containers go from the back; a container with children is entered.
            while (!items->empty() && !holds_children(items->back())) {
                items->pop_back();
            }
            next = items->empty() ? nullptr : &items->back();
        } else {
            auto* members = stack[depth - 1]->get_ptr<nlohmann::json::object_t*>();
            while (!members->empty() && !holds_children(std::prev(members->end())->second)) {
                members->erase(std::prev(members->end()));
            }
            next = members->empty() ? nullptr : &std::prev(members->end())->second;
        }
        if (next == nullptr) {
            --depth;
        } else if (depth == stack.size()) {
            return false;
        } else {
            stack[depth++] = next;
        }
    }
    return true;
}

bool release_shallow_json(nlohmann::json& value) noexcept {
    std::array<nlohmann::json*, 64> stack{};
    return release_json(value, stack);
}

} // namespace quarrow::codec
