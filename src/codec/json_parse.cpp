#include "codec/json_parse.hpp"

#include <string>
#include <utility>

namespace quarrow::codec {
namespace {

// The parser's own tree builder, except that a syntax error is kept as the text the parser words it in
// instead of being raised.
class TreeBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    explicit TreeBuilder(nlohmann::json& root) : json_sax_dom_parser(root, false) {}

    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& failure) {
        message = failure.what();
        return false;
    }

    std::string message;
};

} // namespace

Result<nlohmann::json> parse_json(const char* text, std::size_t length) {
    nlohmann::json parsed;
    TreeBuilder builder(parsed);
    if (!nlohmann::json::sax_parse(text, text + length, &builder, nlohmann::json::input_format_t::json, true,
                                   false)) {
        return invalid_parameter(std::move(builder.message));
    }
    return parsed;
}

} // namespace quarrow::codec
