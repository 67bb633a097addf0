#if !defined(_WIN32)

#include "resources.hpp"

#include "platform/win32.hpp"

#include <map>

namespace quarrow::test {

std::string leaks(const Resources& before, const Resources& after, const std::string& failed_release) {
    // The resource a failed release keeps, by the function whose failure keeps it.
    static const std::map<std::string, std::size_t Resources::*> kept_by = {
        {"CloseHandle", &Resources::handles},
        {"SetupDiDestroyDeviceInfoList", &Resources::device_sets},
        {"SetupDiDestroyDriverInfoList", &Resources::driver_lists},
        {"RegCloseKey", &Resources::registry_keys},
        {"FreeSid", &Resources::sids},
        {"HidD_FreePreparsedData", &Resources::preparsed},
    };
    const std::pair<const char*, std::size_t Resources::*> kinds[] = {
        {"kernel handles", &Resources::handles},        {"device information sets", &Resources::device_sets},
        {"driver lists", &Resources::driver_lists},     {"registry keys", &Resources::registry_keys},
        {"security identifiers", &Resources::sids},     {"preparsed data", &Resources::preparsed},
        {"driver handles", &Resources::driver_handles}, {"threads", &Resources::threads},
    };
    const auto allowed = kept_by.find(failed_release);
    std::string found;
    for (const auto& [name, member] : kinds) {
        std::size_t limit = before.*member;
        if (allowed != kept_by.end() && allowed->second == member) {
            ++limit;
        }
        // A failed close of the driver's own handle keeps that driver handle as well.
        if (failed_release == "CloseHandle" && member == &Resources::driver_handles) {
            ++limit;
        }
        if (after.*member > limit) {
            found += std::to_string(after.*member - before.*member) + " " + name + "; ";
        }
    }
    return found;
}

} // namespace quarrow::test

#endif
