// Writes the library's key name table as the JSON file of the host packages to its standard output:
//   cmake --build build/linux --target update_key_names     (writes hosts/node/lib/key_names.json)

#include "rules/key_names_json.hpp"

#include <cstdio>

int main() {
    const std::string text = quarrow::rules::key_names_json_text();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
