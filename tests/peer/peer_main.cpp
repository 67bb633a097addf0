// quarrow_peer: a second process for tests. It reads commands from standard input, one per line, and
// answers each with one line on standard output (commands.hpp). Two commands are its own: "exit" gives
// back what the commands hold, answers "ok" and ends with status 0; "die" ends at once with status 3,
// releasing nothing (a mutex it owns is left abandoned), and answers nothing.

#include "commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace quarrow::peer {
namespace {

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}

std::vector<void (*)()>& cleanups() {
    static std::vector<void (*)()> list;
    return list;
}

void reply(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

void add_command(const char* name, Command command) {
    commands()[name] = command;
}
void add_cleanup(void (*cleanup)()) {
    cleanups().push_back(cleanup);
}

std::string ok() {
    return "ok";
}
std::string ok(unsigned long long value) {
    return "ok " + std::to_string(value);
}
std::string error(DWORD code) {
    return "error " + std::to_string(code);
}

wide_string widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    wide_string wide(static_cast<std::size_t>(length > 0 ? length : 0), WCHAR{});
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

} // namespace quarrow::peer

int main() {
    using namespace quarrow::peer;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream words(line);
        std::string name;
        words >> name;
        Arguments arguments;
        for (std::string word; words >> word;) {
            arguments.push_back(word);
        }
        if (name.empty()) {
            continue;
        }
        if (name == "die") {
            std::_Exit(3);
        }
        if (name == "exit") {
            for (auto* cleanup : cleanups()) {
                cleanup();
            }
            reply(ok());
            return 0;
        }
        const auto it = commands().find(name);
        try {
            reply(it == commands().end() ? error(ERROR_INVALID_FUNCTION) : it->second(arguments));
        } catch (const std::exception&) {
            reply(error(ERROR_INVALID_PARAMETER));
        }
    }
    // Standard input closed: the test is gone; end as "exit" does.
    for (auto* cleanup : cleanups()) {
        cleanup();
    }
    return 0;
}
