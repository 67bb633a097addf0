#pragma once
// The peer's commands. Each command is one line on standard input, words separated by spaces: the
// command's name, then its arguments. Its answer is one line on standard output: "ok", "ok <value>" or
// "error <code>". A file of this folder adds commands with a static CommandRegistration.

#include "platform/win32.hpp"

#include <string>
#include <vector>

namespace quarrow::peer {

using Arguments = std::vector<std::string>; // the words after the command's name
using Command = std::string (*)(const Arguments& arguments);

void add_command(const char* name, Command command);

struct CommandRegistration {
    CommandRegistration(const char* name, Command command) { add_command(name, command); }
};

// Replies.
std::string ok();
std::string ok(unsigned long long value);
std::string error(DWORD code);

// The text as UTF-16 (arguments are ASCII or UTF-8; names in tests are ASCII).
wide_string widen(const std::string& text);

// Runs before the peer exits cleanly ("exit"): commands that hold something give it back here.
void add_cleanup(void (*cleanup)());

} // namespace quarrow::peer
