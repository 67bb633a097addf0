#include "codec/nul_refusal.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

namespace quarrow::codec {

std::string nul_refusal(const char* request, std::uint32_t length) {
    const auto* nul = static_cast<const char*>(std::memchr(request, '\0', length));
    if (nul == nullptr) {
        return std::string();
    }
    nlohmann::detail::position_t position;
    position.chars_read_total = static_cast<std::size_t>(nul - request) + 1;
    std::size_t line_start = 0;
    for (const char* at = request; at != nul; ++at) {
        if (*at == '\n') {
            ++position.lines_read;
            line_start = static_cast<std::size_t>(at - request) + 1;
        }
    }
    position.chars_read_current_line = position.chars_read_total - line_start;
    return nlohmann::json::parse_error::create(101, position,
                                               "syntax error while parsing value - invalid literal; last "
                                               "read: '<U+0000>'; expected end of input",
                                               nullptr)
        .what();
}

} // namespace quarrow::codec
