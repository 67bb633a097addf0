#include "sim/kernel/names.hpp"

#include "sim/api/kernel.hpp"
#include "sim/core/immortal.hpp"
#include "sim/kernel/utf8.hpp"

#include <map>
#include <string_view>

namespace sim::kernel {
namespace {

// The process's named objects, guarded by the kernel lock. An entry whose object is gone is stale.
std::map<std::string, std::weak_ptr<KernelObject>, std::less<>>& local_names() {
    static core::Immortal<std::map<std::string, std::weak_ptr<KernelObject>, std::less<>>> names;
    return names.get();
}

bool starts_with_folded(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
        char16_t p = prefix[i];
        if (p >= u'a' && p <= u'z') {
            p = static_cast<char16_t>(p - u'a' + u'A');
        }
        if (c != p) {
            return false;
        }
    }
    return true;
}

// UTF-8 of the UTF-16 units; an unpaired surrogate is written as its own three-byte form, so that
// every distinct name keeps a distinct key.
void append_name_utf8(std::string& out, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
}

} // namespace

bool name_key(LPCWSTR name, std::string& key, DWORD& error) {
    key.clear();
    if (name == nullptr || *name == u'\0') {
        return true;
    }
    std::u16string_view text(name);
    std::string space = "Local\\";
    if (starts_with_folded(text, u"Global\\")) {
        space = "Global\\";
        text.remove_prefix(7);
    } else if (starts_with_folded(text, u"Local\\")) {
        text.remove_prefix(6);
    }
    // A backslash below the namespace names a directory that does not exist.
    if (text.find(u'\\') != std::u16string_view::npos) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    key = space;
    append_name_utf8(key, text);
    return true;
}

std::shared_ptr<KernelObject> open_named(const std::string& key, ObjectType type, bool manual, bool initial,
                                         const ObjectMaker& make, bool& existed, DWORD& error) {
    auto& names = local_names();
    const auto it = names.find(key);
    if (it != names.end()) {
        if (auto object = it->second.lock()) {
            if (object->type != type) {
                error = ERROR_INVALID_HANDLE;
                return nullptr;
            }
            existed = true;
            return object;
        }
    }
    std::shared_ptr<MachineName> shared = MachineName::open(key, type, manual, initial, existed, error);
    if (!shared) {
        return nullptr;
    }
    std::shared_ptr<KernelObject> object = make(std::move(shared));
    object->name = key;
    // Drop the entries of objects that are gone, so that the table stays as small as the names held.
    for (auto stale = names.begin(); stale != names.end();) {
        stale = stale->second.expired() ? names.erase(stale) : std::next(stale);
    }
    names[key] = object;
    return object;
}

HANDLE create_object(const Fail<HANDLE>& fail, LPCWSTR name, ObjectType type, bool manual, bool initial,
                     const ObjectMaker& make) {
    DWORD error = ERROR_SUCCESS;
    std::string key;
    try {
        // Making the name's key allocates too: running out of memory there fails the call as well.
        if (!name_key(name, key, error)) {
            return fail(error);
        }
        std::lock_guard lock(kernel_lock());
        std::shared_ptr<KernelObject> object;
        bool existed = false;
        if (key.empty()) {
            object = make(nullptr);
        } else {
            object = open_named(key, type, manual, initial, make, existed, error);
            if (!object) {
                return fail(error);
            }
        }
        // Only the creator of a new mutex becomes its initial owner; for a new machine-wide mutex the
        // process already holds the ownership lock, so this cannot fail.
        if (type == ObjectType::mutex && initial && !existed) {
            object->try_acquire(this_thread());
        }
        HANDLE handle = insert_handle(std::move(object));
        set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

} // namespace sim::kernel
