#pragma once
// Control interface of the simulated machine's registry, for tests and the other parts of the machine.
// Paths are below HKEY_LOCAL_MACHINE ("SOFTWARE\\Vendor\\Key") and compared without regard to letter case.
// The registry lives in this process: a fresh process, or reset(), starts with an empty one, which holds
// only the keys SOFTWARE and SYSTEM that every Windows machine has (stable, and not deletable through the
// registry functions).

#include "sim/api/registry.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::registry {

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// An empty registry (SOFTWARE and SYSTEM only); handles still open become handles of deleted keys.
void reset();

// Windows restarts: volatile keys vanish, with everything below them.
void restart();

// Creates the key and any missing key above it (volatile ones when asked).
void create_key(std::u16string_view path, bool is_volatile = false);
// Stores a value, creating its key (non-volatile) when missing.
void set_value(std::u16string_view path, std::u16string_view name, DWORD type, std::vector<BYTE> data);
void set_dword(std::u16string_view path, std::u16string_view name, DWORD value);
// REG_SZ with its terminating NUL.
void set_string(std::u16string_view path, std::u16string_view name, std::u16string_view text);
// REG_MULTI_SZ: every text with its NUL, then one more NUL.
void set_multi_string(std::u16string_view path, std::u16string_view name,
                      const std::vector<std::u16string>& texts);
// Removes the key with everything below it; false when it does not exist.
bool delete_key(std::u16string_view path);

std::optional<Value> value(std::u16string_view path, std::u16string_view name);
bool key_exists(std::u16string_view path);
bool key_is_volatile(std::u16string_view path);

// Keys opened or created through the registry functions and not yet closed.
std::size_t open_key_count();

// Every RegCreateKeyExW call that reached the registry, oldest first.
struct CreateCall {
    std::u16string path;
    DWORD options = 0;
    REGSAM access = 0;
};
std::vector<CreateCall> create_calls();

// A handle to the key at `path`, for other parts of the machine (SetupAPI's class keys): created when
// missing and `create` is set, else null with ERROR_FILE_NOT_FOUND in `error`. Closed with RegCloseKey.
HKEY open_key_handle(std::u16string_view path, REGSAM access, bool create, DWORD& error);

} // namespace sim::registry
