#include "sim/registry/registry.hpp"

#include "sim/core/faults.hpp"
#include "sim/core/immortal.hpp"
#include "sim/security/security.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

namespace sim::registry {
namespace {

struct StoredValue {
    std::u16string name;
    Value value;
};

// Every key made gets a serial of its own: a handle names the key it was opened on, not its path, so that
// a key deleted and made again under the same name is another key.
std::uint64_t new_serial() {
    static std::atomic<std::uint64_t> next{0};
    return ++next;
}

struct Key {
    std::u16string path;
    bool is_volatile = false;
    std::map<std::u16string, StoredValue> values; // by folded name
    std::uint64_t serial = new_serial();
};

struct OpenKey {
    std::u16string path; // folded; empty for the root
    REGSAM access = 0;
    std::uint64_t serial = 0; // of the key opened; 0 for the root
};

// The keys below HKEY_LOCAL_MACHINE that every Windows machine has, by folded path: stable (so that a
// volatile key created below them never makes them volatile), and not deleted by RegDeleteKeyExW.
struct HiveKey {
    std::u16string_view folded;
    std::u16string_view path;
};
constexpr HiveKey hive_keys[] = {{u"software", u"SOFTWARE"}, {u"system", u"SYSTEM"}};

std::map<std::u16string, Key> hive_only() {
    std::map<std::u16string, Key> keys;
    for (const HiveKey& hive : hive_keys) {
        keys.emplace(std::u16string(hive.folded), Key{std::u16string(hive.path), false, {}});
    }
    return keys;
}

bool is_hive_key(const std::u16string& folded_path) {
    return std::any_of(std::begin(hive_keys), std::end(hive_keys),
                       [&](const HiveKey& hive) { return hive.folded == folded_path; });
}

struct State {
    std::mutex mutex;
    std::map<std::u16string, Key> keys = hive_only(); // by folded path
    std::map<std::uintptr_t, OpenKey> handles;
    // Far above the kernel's handles (which start at 0x1000 and are never reused), so that no kernel
    // handle is ever taken for a key.
    std::uintptr_t next_handle = 0x40000000;
    std::vector<CreateCall> create_calls;
};

State& state() {
    static core::Immortal<State> instance;
    return instance.get();
}

char16_t fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

std::u16string folded(std::u16string_view text) {
    std::u16string result(text);
    std::transform(result.begin(), result.end(), result.begin(), fold);
    return result;
}

// Splits a path into its names, dropping empty ones (a trailing backslash is allowed).
std::vector<std::u16string> segments(std::u16string_view path) {
    std::vector<std::u16string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(u'\\', start), path.size());
        if (end > start) {
            names.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

std::u16string join(const std::vector<std::u16string>& names) {
    std::u16string path;
    for (const auto& name : names) {
        if (!path.empty()) {
            path += u'\\';
        }
        path += name;
    }
    return path;
}

// The 32-bit view of SOFTWARE lives below SOFTWARE\WOW6432Node; this is a 64-bit machine.
std::vector<std::u16string> in_view(std::vector<std::u16string> names, bool view32) {
    if (view32 && !names.empty() && folded(names.front()) == u"software" &&
        (names.size() < 2 || folded(names[1]) != u"wow6432node")) {
        names.insert(names.begin() + 1, u"WOW6432Node");
    }
    return names;
}

bool is_parent_of(const std::u16string& parent, const std::u16string& child) {
    return parent.empty() || (child.size() > parent.size() && child.compare(0, parent.size(), parent) == 0 &&
                              child[parent.size()] == u'\\');
}

void remove_tree(State& s, const std::u16string& folded_path) {
    for (auto it = s.keys.begin(); it != s.keys.end();) {
        if (it->first == folded_path || is_parent_of(folded_path, it->first)) {
            it = s.keys.erase(it);
        } else {
            ++it;
        }
    }
}

bool has_subkeys(const State& s, const std::u16string& folded_path) {
    return std::any_of(s.keys.begin(), s.keys.end(),
                       [&](const auto& entry) { return is_parent_of(folded_path, entry.first); });
}

// Creates the key and the keys above it; answers whether the key itself was created.
bool create_path(State& s, const std::vector<std::u16string>& names, bool is_volatile) {
    std::vector<std::u16string> prefix;
    bool created = false;
    for (const auto& name : names) {
        prefix.push_back(name);
        const std::u16string display = join(prefix);
        const auto [it, inserted] = s.keys.try_emplace(folded(display));
        if (inserted) {
            it->second.path = display;
            it->second.is_volatile = is_volatile;
        }
        created = inserted;
    }
    return created;
}

std::vector<BYTE> bytes_of(std::u16string_view units) {
    std::vector<BYTE> data(units.size() * sizeof(char16_t));
    if (!data.empty()) {
        std::memcpy(data.data(), units.data(), data.size());
    }
    return data;
}

// A handle of the key at the folded path (empty: the root).
std::uintptr_t add_handle(State& s, std::u16string path, REGSAM access) {
    const std::uintptr_t handle = s.next_handle;
    s.next_handle += 4;
    const auto key = s.keys.find(path);
    const std::uint64_t serial = path.empty() || key == s.keys.end() ? 0 : key->second.serial;
    s.handles.emplace(handle, OpenKey{std::move(path), access, serial});
    return handle;
}

bool is_root(HKEY key) {
    return key == HKEY_LOCAL_MACHINE;
}

// The folded path of an open key, or nothing for a handle that is not one.
std::optional<OpenKey> resolve(State& s, HKEY key) {
    if (is_root(key)) {
        return OpenKey{std::u16string(), KEY_ALL_ACCESS};
    }
    const auto it = s.handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == s.handles.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The stored key an open key names: null for the root, and for a key deleted since it was opened.
Key* live_key(State& s, const OpenKey& open) {
    if (open.path.empty()) {
        return nullptr;
    }
    const auto it = s.keys.find(open.path);
    return it == s.keys.end() || it->second.serial != open.serial ? nullptr : &it->second;
}

constexpr REGSAM write_access = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                                0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ |
                                0x00080000 /* WRITE_OWNER */;

LSTATUS failed(DWORD code) {
    return static_cast<LSTATUS>(code);
}

} // namespace

void reset() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.keys = hive_only();
    s.create_calls.clear();
}

void restart() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<std::u16string> gone;
    for (const auto& [path, key] : s.keys) {
        if (key.is_volatile) {
            gone.push_back(path);
        }
    }
    for (const auto& path : gone) {
        remove_tree(s, path);
    }
}

void create_key(std::u16string_view path, bool is_volatile) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    create_path(s, segments(path), is_volatile);
}

void set_value(std::u16string_view path, std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto names = segments(path);
    create_path(s, names, false);
    Key& key = s.keys[folded(join(names))];
    key.values[folded(name)] = StoredValue{std::u16string(name), Value{type, std::move(data)}};
}

void set_dword(std::u16string_view path, std::u16string_view name, DWORD value) {
    std::vector<BYTE> data(sizeof(value));
    std::memcpy(data.data(), &value, sizeof(value));
    set_value(path, name, REG_DWORD, std::move(data));
}

void set_string(std::u16string_view path, std::u16string_view name, std::u16string_view text) {
    std::u16string units(text);
    units.push_back(u'\0');
    set_value(path, name, REG_SZ, bytes_of(units));
}

void set_multi_string(std::u16string_view path, std::u16string_view name,
                      const std::vector<std::u16string>& texts) {
    std::u16string units;
    for (const auto& text : texts) {
        units += text;
        units.push_back(u'\0');
    }
    units.push_back(u'\0');
    set_value(path, name, REG_MULTI_SZ, bytes_of(units));
}

bool delete_key(std::u16string_view path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const std::u16string key = folded(join(segments(path)));
    if (!s.keys.contains(key)) {
        return false;
    }
    remove_tree(s, key);
    return true;
}

std::optional<Value> value(std::u16string_view path, std::u16string_view name) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto key = s.keys.find(folded(join(segments(path))));
    if (key == s.keys.end()) {
        return std::nullopt;
    }
    const auto it = key->second.values.find(folded(name));
    if (it == key->second.values.end()) {
        return std::nullopt;
    }
    return it->second.value;
}

bool key_exists(std::u16string_view path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.keys.contains(folded(join(segments(path))));
}

bool key_is_volatile(std::u16string_view path) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto key = s.keys.find(folded(join(segments(path))));
    return key != s.keys.end() && key->second.is_volatile;
}

std::size_t open_key_count() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.handles.size();
}

std::vector<CreateCall> create_calls() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    return s.create_calls;
}

HKEY open_key_handle(std::u16string_view path, REGSAM access, bool create, DWORD& error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    const auto names = segments(path);
    const std::u16string key = folded(join(names));
    if (!s.keys.contains(key)) {
        if (!create) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        create_path(s, names, false);
    }
    error = ERROR_SUCCESS;
    return reinterpret_cast<HKEY>(add_handle(s, key, access));
}

} // namespace sim::registry

using namespace sim::registry;

namespace {

// The code with which a function refuses its arguments when `wrong` holds (a condition on the arguments
// alone), else ERROR_SUCCESS.
constexpr DWORD refused_if(bool wrong, DWORD code = ERROR_INVALID_PARAMETER) {
    return wrong ? code : ERROR_SUCCESS;
}

// The opening of the registry functions, in this order: a fault injected into `function` is the answer;
// then the function's own refusal of its arguments (`refused`, from `refused_if`) unless it is
// ERROR_SUCCESS; then `body(s)` answers under the registry's lock. The body fails with its own codes.
template <typename Body> LSTATUS registry_call(std::string_view function, DWORD refused, Body&& body) {
    if (const auto fault = sim::faults::take(function)) {
        return failed(*fault);
    }
    if (refused != ERROR_SUCCESS) {
        return failed(refused);
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    return body(s);
}

// A key named as a sub key below an open key, in one view: its names (letter case as given) and its
// folded path. The key need not exist.
struct NamedKey {
    std::vector<std::u16string> names;
    std::u16string path;
};

// The key that `sub_key` below `key` names; an error for a handle that is not an open key
// (ERROR_INVALID_HANDLE) or whose key was deleted (ERROR_KEY_DELETED).
LSTATUS locate(State& s, HKEY key, LPCWSTR sub_key, bool view32, NamedKey& named) {
    const auto base = resolve(s, key);
    if (!base) {
        return failed(ERROR_INVALID_HANDLE);
    }
    named.names.clear();
    if (!base->path.empty()) {
        const Key* const opened = live_key(s, *base);
        if (opened == nullptr) {
            return failed(ERROR_KEY_DELETED);
        }
        named.names = segments(opened->path);
    }
    if (sub_key != nullptr) {
        for (auto& name : segments(sub_key)) {
            named.names.push_back(std::move(name));
        }
    }
    named.names = in_view(std::move(named.names), view32);
    named.path = folded(join(named.names));
    return ERROR_SUCCESS;
}

// The opening of the functions that name a key as `sub_key` below the open key `key` (in the 32-bit
// view when `view32`): the registry opening, then, under the lock, the named key as `locate` finds it;
// then `body(s, named)` answers.
template <typename Body>
LSTATUS with_named_key(std::string_view function, DWORD refused, HKEY key, LPCWSTR sub_key, bool view32,
                       Body&& body) {
    return registry_call(function, refused, [&](State& s) -> LSTATUS {
        NamedKey named;
        if (const LSTATUS status = locate(s, key, sub_key, view32, named)) {
            return status;
        }
        return body(s, named);
    });
}

// The stored key at a folded path, or null.
Key* find_key(State& s, const std::u16string& path) {
    const auto it = s.keys.find(path);
    return it == s.keys.end() ? nullptr : &it->second;
}

// What a function does with the values of an open key.
enum class ValueAccess {
    query, // needs KEY_QUERY_VALUE; the root may be queried
    set,   // needs KEY_SET_VALUE; the values of the root are never set or deleted
};

// Under the lock, the key that holds the values of the open key `key`, for `access`: ERROR_INVALID_HANDLE
// when `key` is not an open key, ERROR_ACCESS_DENIED when it was not opened for `access` and
// ERROR_KEY_DELETED when its key was deleted. `stored` is null only for HKEY_LOCAL_MACHINE itself, which
// is no stored key and is only ever queried.
LSTATUS value_key(State& s, HKEY key, ValueAccess access, Key*& stored) {
    const auto open = resolve(s, key);
    if (!open) {
        return failed(ERROR_INVALID_HANDLE);
    }
    const bool setting = access == ValueAccess::set;
    if ((open->access & (setting ? KEY_SET_VALUE : KEY_QUERY_VALUE)) == 0 ||
        (setting && open->path.empty())) {
        return failed(ERROR_ACCESS_DENIED);
    }
    stored = open->path.empty() ? nullptr : live_key(s, *open);
    if (stored == nullptr && !open->path.empty()) {
        return failed(ERROR_KEY_DELETED);
    }
    return ERROR_SUCCESS;
}

// The opening of the functions on the values of the open key `key`: the registry opening, then
// `value_key`; then `body(stored)` answers.
template <typename Body>
LSTATUS with_value_key(std::string_view function, DWORD refused, HKEY key, ValueAccess access, Body&& body) {
    return registry_call(function, refused, [&](State& s) -> LSTATUS {
        Key* stored = nullptr;
        if (const LSTATUS status = value_key(s, key, access, stored)) {
            return status;
        }
        return body(stored);
    });
}

// The value a read asks for in `key` (which may be missing), or ERROR_FILE_NOT_FOUND when the key or the
// value does not exist.
LSTATUS find_value(const Key* key, LPCWSTR name, const Value*& found) {
    if (key == nullptr) {
        return failed(ERROR_FILE_NOT_FOUND);
    }
    const auto it = key->values.find(folded(name != nullptr ? std::u16string_view(name) : u""));
    if (it == key->values.end()) {
        return failed(ERROR_FILE_NOT_FOUND);
    }
    found = &it->second.value;
    return ERROR_SUCCESS;
}

DWORD type_mask(DWORD type) {
    switch (type) {
    case REG_NONE:
        return RRF_RT_REG_NONE;
    case REG_SZ:
        return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
        return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
        return RRF_RT_REG_BINARY;
    case REG_DWORD:
        return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
        return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
        return RRF_RT_REG_QWORD;
    default:
        return 0;
    }
}

// Copies a value out as RegQueryValueExW does: size only, too small (ERROR_MORE_DATA) or the data.
LSTATUS copy_out(const std::vector<BYTE>& data, LPDWORD type, DWORD value_type, void* buffer, LPDWORD size) {
    if (type != nullptr) {
        *type = value_type;
    }
    const auto needed = static_cast<DWORD>(data.size());
    if (buffer == nullptr) {
        if (size != nullptr) {
            *size = needed;
        }
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return failed(ERROR_MORE_DATA);
    }
    if (needed != 0) {
        std::memcpy(buffer, data.data(), needed);
    }
    *size = needed;
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR sub_key, LPCWSTR value, DWORD flags, LPDWORD type, PVOID data,
                            LPDWORD data_size) {
    const DWORD refused =
        refused_if((flags & RRF_RT_ANY) == 0 || (data != nullptr && data_size == nullptr) ||
                   ((flags & RRF_SUBKEY_WOW6464KEY) != 0 && (flags & RRF_SUBKEY_WOW6432KEY) != 0));
    // A sub key is opened for reading first, in the view asked for; without one the values of `key` itself
    // are read, which needs KEY_QUERY_VALUE.
    const bool below = sub_key != nullptr && *sub_key != u'\0';
    const bool view32 = (flags & RRF_SUBKEY_WOW6432KEY) != 0;
    return registry_call("RegGetValueW", refused, [&](State& s) -> LSTATUS {
        Key* stored = nullptr;
        if (below) {
            // A sub key that cannot be opened fails before the read: the buffer is left as it is.
            NamedKey named;
            if (const LSTATUS status = locate(s, key, sub_key, view32, named)) {
                return status;
            }
            stored = find_key(s, named.path);
            if (stored == nullptr) {
                return failed(ERROR_FILE_NOT_FOUND);
            }
        }
        // The buffer as the caller offered it: a failed read may already have answered a larger size.
        const DWORD offered = data != nullptr ? *data_size : 0;
        const auto read = [&]() -> LSTATUS {
            if (!below) {
                if (const LSTATUS status = value_key(s, key, ValueAccess::query, stored)) {
                    return status;
                }
            }
            const Value* found = nullptr;
            if (const LSTATUS status = find_value(stored, value, found)) {
                return status;
            }
            // Strings come back terminated even when stored without their NUL.
            std::vector<BYTE> out = found->data;
            if (found->type == REG_SZ || found->type == REG_EXPAND_SZ || found->type == REG_MULTI_SZ) {
                out.resize(out.size() & ~std::size_t{1});
                if (out.size() < 2 || out[out.size() - 1] != 0 || out[out.size() - 2] != 0) {
                    out.push_back(0);
                    out.push_back(0);
                }
            }
            // The value is read as it is first; the type restriction is applied to what was read (the buffer
            // may already hold the data then). A DWORD or QWORD value of another size is answered as it is
            // stored; binary data stands in for a DWORD or QWORD only at exactly that size.
            LSTATUS status = copy_out(out, type, found->type, data, data_size);
            if (status == ERROR_SUCCESS || status == failed(ERROR_MORE_DATA)) {
                const std::size_t size = found->data.size();
                if ((flags & type_mask(found->type)) == 0) {
                    status = failed(ERROR_UNSUPPORTED_TYPE);
                } else if (found->type == REG_BINARY &&
                           (((flags & RRF_RT_ANY) == RRF_RT_DWORD && size != 4) ||
                            ((flags & RRF_RT_ANY) == RRF_RT_QWORD && size != 8))) {
                    status = failed(ERROR_DATATYPE_MISMATCH);
                }
            }
            return status;
        };
        const LSTATUS status = read();
        if (status != ERROR_SUCCESS && (flags & RRF_ZEROONFAILURE) != 0 && data != nullptr) {
            std::memset(data, 0, offered);
        }
        return status;
    });
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR, DWORD options,
                               REGSAM desired, const SECURITY_ATTRIBUTES*, PHKEY result,
                               LPDWORD disposition) {
    const DWORD refused = refused_if(result == nullptr || reserved != 0 || (options & ~DWORD{0xF}) != 0 ||
                                     ((desired & KEY_WOW64_64KEY) != 0 && (desired & KEY_WOW64_32KEY) != 0));
    const bool view32 = (desired & KEY_WOW64_32KEY) != 0;
    return with_named_key(
        "RegCreateKeyExW", refused, key, sub_key, view32, [&](State& s, const NamedKey& named) -> LSTATUS {
            s.create_calls.push_back(CreateCall{join(named.names), options, desired});
            const bool exists = s.keys.contains(named.path);
            // HKEY_LOCAL_MACHINE is writable by administrators only: others may open
            // existing keys for reading.
            if (!sim::security::administrator() && (!exists || (desired & write_access) != 0)) {
                return failed(ERROR_ACCESS_DENIED);
            }
            const bool is_volatile = (options & REG_OPTION_VOLATILE) != 0;
            if (!exists && !is_volatile) {
                // A stable key cannot live below a volatile one.
                std::vector<std::u16string> prefix;
                for (std::size_t i = 0; i + 1 < named.names.size(); ++i) {
                    prefix.push_back(named.names[i]);
                    const auto parent = s.keys.find(folded(join(prefix)));
                    if (parent != s.keys.end() && parent->second.is_volatile) {
                        return failed(ERROR_CHILD_MUST_BE_VOLATILE);
                    }
                }
            }
            if (!exists) {
                create_path(s, named.names, is_volatile);
            }
            if (disposition != nullptr) {
                *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
            }
            *result = reinterpret_cast<HKEY>(add_handle(s, named.path, desired));
            return ERROR_SUCCESS;
        });
}

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM desired, PHKEY result) {
    const DWORD refused = refused_if(result == nullptr || (options & ~DWORD{0x8}) != 0);
    const bool view32 = (desired & KEY_WOW64_32KEY) != 0;
    return with_named_key("RegOpenKeyExW", refused, key, sub_key, view32,
                          [&](State& s, const NamedKey& named) -> LSTATUS {
                              if (!named.path.empty() && !s.keys.contains(named.path)) {
                                  return failed(ERROR_FILE_NOT_FOUND);
                              }
                              if ((desired & write_access) != 0 && !sim::security::administrator()) {
                                  return failed(ERROR_ACCESS_DENIED);
                              }
                              *result = reinterpret_cast<HKEY>(add_handle(s, named.path, desired));
                              return ERROR_SUCCESS;
                          });
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR value, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD size) {
    // Data that is not there to be read is a fault of the caller's memory, not of an argument.
    const DWORD refused =
        reserved != 0 ? ERROR_INVALID_PARAMETER : refused_if(data == nullptr && size != 0, ERROR_NOACCESS);
    return with_value_key("RegSetValueExW", refused, key, ValueAccess::set, [&](Key* stored) -> LSTATUS {
        const std::u16string name = value != nullptr ? std::u16string(value) : std::u16string();
        std::vector<BYTE> bytes(data, data + size);
        stored->values[folded(name)] = StoredValue{name, Value{type, std::move(bytes)}};
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR value, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD data_size) {
    const DWORD refused = refused_if(reserved != nullptr || (data != nullptr && data_size == nullptr));
    return with_value_key("RegQueryValueExW", refused, key, ValueAccess::query, [&](const Key* stored) {
        const Value* found = nullptr;
        if (const LSTATUS status = find_value(stored, value, found)) {
            return status;
        }
        return copy_out(found->data, type, found->type, data, data_size);
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR value) {
    return with_value_key(
        "RegDeleteValueW", /*refused=*/ERROR_SUCCESS, key, ValueAccess::set, [&](Key* stored) {
            const auto erased =
                stored->values.erase(folded(value != nullptr ? std::u16string_view(value) : u""));
            return failed(erased != 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
        });
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM desired, DWORD reserved) {
    const DWORD refused = refused_if(sub_key == nullptr || reserved != 0);
    const bool view32 = (desired & KEY_WOW64_32KEY) != 0;
    return with_named_key(
        "RegDeleteKeyExW", refused, key, sub_key, view32, [&](State& s, const NamedKey& named) -> LSTATUS {
            if (named.path.empty() || is_hive_key(named.path) || !sim::security::administrator()) {
                return failed(ERROR_ACCESS_DENIED);
            }
            if (!s.keys.contains(named.path)) {
                return failed(ERROR_FILE_NOT_FOUND);
            }
            // Only a key without subkeys can be deleted.
            if (has_subkeys(s, named.path)) {
                return failed(ERROR_ACCESS_DENIED);
            }
            s.keys.erase(named.path);
            return ERROR_SUCCESS;
        });
}

// Its own opening: the root is never open, so closing it succeeds at once, without the lock.
LSTATUS WINAPI RegCloseKey(HKEY key) {
    if (const auto fault = sim::faults::take("RegCloseKey")) {
        return failed(*fault);
    }
    if (is_root(key)) {
        return ERROR_SUCCESS;
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    return failed(s.handles.erase(reinterpret_cast<std::uintptr_t>(key)) != 0 ? ERROR_SUCCESS
                                                                              : ERROR_INVALID_HANDLE);
}
