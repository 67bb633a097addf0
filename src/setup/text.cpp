#include "setup/text.hpp"

#include <array>
#include <climits>

namespace quarrow::setup {

std::optional<bool> compare_texts(wide_view a, wide_view b) noexcept {
    if (a.size() > INT_MAX || b.size() > INT_MAX) {
        return false;
    }
    const int result = CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                            static_cast<int>(b.size()), TRUE);
    if (result == 0) {
        return std::nullopt;
    }
    return result == CSTR_EQUAL;
}

Result<bool> same_text(wide_view a, wide_view b) {
    const std::optional<bool> equal = compare_texts(a, b);
    if (!equal) {
        return windows_failure("Compare texts", GetLastError());
    }
    return *equal;
}

Result<bool> has_hid_prefix(wide_view text) {
    constexpr wide_view prefix = WIDE("HID\\");
    if (text.size() < prefix.size()) {
        return false;
    }
    return same_text(text.substr(0, prefix.size()), prefix);
}

bool read_instance_id(HDEVINFO set, SP_DEVINFO_DATA& device, wide_string& id) {
    std::array<WCHAR, instance_id_units> buffer{};
    const BOOL read = SetupDiGetDeviceInstanceIdW(set, &device, buffer.data(), instance_id_units, nullptr);
    if (read == FALSE) {
        id.clear();
        return false;
    }
    // A successful read ends the ID with a NUL inside the buffer; the last unit stays one regardless.
    buffer.back() = 0;
    id.assign(buffer.data());
    return true;
}

} // namespace quarrow::setup
