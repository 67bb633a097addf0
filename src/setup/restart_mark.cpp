#include "setup/restart_mark.hpp"

#include "platform/owners.hpp"

namespace quarrow::setup {

DWORD read_pending_restart(DWORD& value) {
    value = 0;
    DWORD size = sizeof(value);
    return static_cast<DWORD>(RegGetValueW(HKEY_LOCAL_MACHINE, pending_restart_key, pending_restart_value,
                                           RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &value, &size));
}

DWORD write_pending_restart() {
    unique_hkey key;
    const auto created = static_cast<DWORD>(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, pending_restart_key, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(), nullptr));
    if (created != ERROR_SUCCESS) {
        return created;
    }
    const DWORD required = 1;
    return static_cast<DWORD>(RegSetValueExW(key.get(), pending_restart_value, 0, REG_DWORD,
                                             reinterpret_cast<const BYTE*>(&required), sizeof(required)));
}

} // namespace quarrow::setup
