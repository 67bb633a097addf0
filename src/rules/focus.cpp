#include "rules/focus.hpp"

#include "rules/document_parse.hpp"

namespace quarrow::rules {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

std::string exe_of(std::string_view path) {
    const std::size_t separator = path.find_last_of("\\/");
    return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

nlohmann::json focus_to_json(const Focus& focus) {
    if (!focus.window) {
        return nullptr;
    }
    return nlohmann::json{{"class", text_or_null(focus.window_class)},
                          {"exe", text_or_null(focus.exe)},
                          {"path", text_or_null(focus.path)},
                          {"title", text_or_null(focus.title)}};
}

Result<Focus> focus_from_json(const nlohmann::json& value, const std::string& pointer) {
    Focus focus;
    if (value.is_null()) {
        return focus;
    }
    if (!value.is_object()) {
        return invalid_parameter(pointer + ": expected null (no window in front) or an object with \"exe\", "
                                           "\"path\", \"class\" and \"title\"");
    }
    focus.window = true;
    focus.exe = focus.path = focus.window_class = focus.title = std::string();
    bool exe_given = false;
    for (auto member = value.begin(); member != value.end(); ++member) {
        const std::string& key = member.key();
        std::optional<std::string>* field = key == "exe"     ? &focus.exe
                                            : key == "path"  ? &focus.path
                                            : key == "class" ? &focus.window_class
                                            : key == "title" ? &focus.title
                                                             : nullptr;
        if (field == nullptr) {
            return invalid_parameter(pointer_to(pointer, key) +
                                     ": unknown member; expected \"exe\", \"path\", \"class\" or \"title\"");
        }
        if (member->is_null()) {
            field->reset();
        } else if (member->is_string()) {
            *field = member->get<std::string>();
        } else {
            return invalid_parameter(pointer_to(pointer, key) +
                                     ": expected a text, or null for one that could not be read");
        }
        exe_given = exe_given || key == "exe";
    }
    if (!exe_given) {
        focus.exe = focus.path ? std::optional<std::string>(exe_of(*focus.path)) : std::nullopt;
    }
    return focus;
}

} // namespace quarrow::rules
