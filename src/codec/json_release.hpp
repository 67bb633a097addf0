#pragma once
// A JSON tree taken apart leaf first, without allocating and without recursing. nlohmann's destructor
// moves the children of a container into a stack it allocates, as large as the container: under a lack
// of memory that allocation fails inside a noexcept destructor and ends the process. After
// release_json, every container left is empty, and destroying an empty container allocates nothing.
//
//     std::array<nlohmann::json*, 32> stack;
//     codec::release_json(answer, stack);   // a tree at most 32 containers deep

#include <nlohmann/json.hpp>

#include <span>

namespace quarrow::codec {

// Empties `value`, with `stack` holding one entry per level of containers. Answers false, leaving the
// rest to nlohmann, when the tree is deeper than `stack`.
bool release_json(nlohmann::json& value, std::span<nlohmann::json*> stack) noexcept;

// The same for a tree written by the library itself, a few levels deep.
bool release_shallow_json(nlohmann::json& value) noexcept;

// Takes a value of the library's own making apart when it goes, on the way out of a scope that a lack of
// memory may end: declared after the value, it runs before the value's own destructor.
class ReleasedOnExit {
public:
    explicit ReleasedOnExit(nlohmann::json& value) noexcept : value_(value) {}
    ReleasedOnExit(const ReleasedOnExit&) = delete;
    ReleasedOnExit& operator=(const ReleasedOnExit&) = delete;
    ~ReleasedOnExit() { release_shallow_json(value_); }

private:
    nlohmann::json& value_;
};

} // namespace quarrow::codec
