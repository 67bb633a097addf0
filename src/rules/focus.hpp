#pragma once
// The application in front, as the rules see it: whether a window is in front at all, and its process's
// executable name and full path, its window class and its title, each as UTF-8 or unknown (it could not
// be read: an image that even the least access right cannot open, a call that failed).
//
// Its JSON form, in timelines, recordings, test cases and answers: null for no window in front, else
// {"exe": text, "path": text, "class": text, "title": text}, each member a text or null (could not be
// read). A member left out of a given focus is the empty text, but for "exe", which is then the last part
// of "path".

#include "errors/result.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quarrow::rules {

struct Focus {
    bool window = false; // false: no application in front; the texts below are then unused
    std::optional<std::string> exe;
    std::optional<std::string> path;
    std::optional<std::string> window_class;
    std::optional<std::string> title;

    bool operator==(const Focus&) const = default;
};

// The executable's name: the part of a path after its last '\' or '/'.
std::string exe_of(std::string_view path);

nlohmann::json focus_to_json(const Focus& focus);
// A focus in its JSON form; 87 with "<pointer>: ..." for a value of another form.
Result<Focus> focus_from_json(const nlohmann::json& value, const std::string& pointer);

} // namespace quarrow::rules
