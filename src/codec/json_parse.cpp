#include "codec/json_parse.hpp"

#include "codec/json_release.hpp"

#include <string>
#include <utility>

namespace quarrow::codec {

// The parser's events built into a tree as nlohmann's own tree builder builds it (a repeated member
// keeps the last value), except that a syntax error is kept as the text the parser words it in instead
// of being raised, and that the path of open containers keeps its largest size for taking the tree
// apart.
class TreeBuilder {
public:
    explicit TreeBuilder(ParsedJson& tree) : tree_(tree) {}

    bool null() { return add(nlohmann::json(nullptr)) != nullptr; }
    bool boolean(bool value) { return add(nlohmann::json(value)) != nullptr; }
    bool number_integer(nlohmann::json::number_integer_t value) {
        return add(nlohmann::json(value)) != nullptr;
    }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) {
        return add(nlohmann::json(value)) != nullptr;
    }
    bool number_float(nlohmann::json::number_float_t value, const std::string&) {
        return add(nlohmann::json(value)) != nullptr;
    }
    bool string(std::string& value) { return add(nlohmann::json(std::move(value))) != nullptr; }
    bool binary(nlohmann::json::binary_t& value) {
        return add(nlohmann::json::binary(std::move(value))) != nullptr;
    }
    bool start_object(std::size_t) { return open(nlohmann::json::value_t::object); }
    bool start_array(std::size_t) { return open(nlohmann::json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        nlohmann::json& slot = (*tree_.path_.back()->get_ptr<nlohmann::json::object_t*>())[name];
        if (slot.is_structured()) {
            // A repeated member: its first value goes as every tree here goes.
            std::vector<nlohmann::json*> stack(tree_.path_.capacity());
            release_json(slot, stack);
        }
        member_ = &slot;
        return true;
    }

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& failure) {
        message = failure.what();
        return false;
    }

    std::string message;

private:
    nlohmann::json* add(nlohmann::json value) {
        std::vector<nlohmann::json*>& path = tree_.path_;
        if (path.empty()) {
            tree_.root_ = std::move(value);
            return &tree_.root_;
        }
        if (auto* items = path.back()->get_ptr<nlohmann::json::array_t*>()) {
            items->push_back(std::move(value));
            return &items->back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool open(nlohmann::json::value_t kind) {
        // The path grows before the tree does, so that it is always as deep as the tree.
        std::vector<nlohmann::json*>& path = tree_.path_;
        path.push_back(nullptr);
        path.pop_back();
        nlohmann::json* added = add(nlohmann::json(kind));
        path.push_back(added);
        return true;
    }

    bool close() {
        tree_.path_.pop_back();
        return true;
    }

    ParsedJson& tree_;
    nlohmann::json* member_ = nullptr;
};

ParsedJson::~ParsedJson() {
    path_.clear();
    path_.resize(path_.capacity());
    release_json(root_, path_);
}

Result<ParsedJson> parse_json(const char* text, std::size_t length) {
    ParsedJson parsed;
    TreeBuilder builder(parsed);
    if (!nlohmann::json::sax_parse(text, text + length, &builder, nlohmann::json::input_format_t::json, true,
                                   false)) {
        return invalid_parameter(std::move(builder.message));
    }
    return parsed;
}

} // namespace quarrow::codec
