#include "setup/mapper_driver.hpp"

#include "setup/text.hpp"

namespace quarrow::setup {
namespace {

constexpr wide_view mapper_provider = WIDE("QuarrowKeyboardMouse Project");
constexpr wide_view mouse_mapper = WIDE("QuarrowKeyboardMouse HID Mouse Mapper");
constexpr wide_view keyboard_mapper = WIDE("QuarrowKeyboardMouse HID Keyboard Mapper");

// A fixed-size text field of the driver data, up to its NUL or the end of the field.
template <std::size_t N> wide_view field_text(const WCHAR (&field)[N]) {
    std::size_t length = 0;
    while (length < N && field[length] != 0) {
        ++length;
    }
    return wide_view(field, length);
}

bool replaces(const SP_DRVINFO_DATA_V2_W& candidate, const SP_DRVINFO_DATA_V2_W& chosen) {
    if (candidate.DriverVersion != chosen.DriverVersion) {
        return candidate.DriverVersion > chosen.DriverVersion;
    }
    return CompareFileTime(&candidate.DriverDate, &chosen.DriverDate) > 0;
}

// A failed comparison as the enumeration's end; never 0, which would mean none.
DWORD failure_code(const Failure& failure) noexcept {
    return failure.code != 0 ? failure.code : ERROR_GEN_FAILURE;
}

} // namespace

MapperDriverChoice choose_mapper_driver(HDEVINFO set, SP_DEVINFO_DATA& device, bool is_mouse) {
    const wide_view description = is_mouse ? mouse_mapper : keyboard_mapper;
    MapperDriverChoice choice;
    for (DWORD index = 0;; ++index) {
        SP_DRVINFO_DATA_V2_W driver{};
        driver.cbSize = sizeof(driver);
        if (SetupDiEnumDriverInfoW(set, &device, SPDIT_COMPATDRIVER, index, &driver) == FALSE) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_ITEMS) {
                choice.error = code;
            }
            return choice;
        }
        const Result<bool> provider = same_text(field_text(driver.ProviderName), mapper_provider);
        if (provider.failed()) {
            choice.error = failure_code(provider.failure());
            return choice;
        }
        if (!provider.value()) {
            continue;
        }
        const Result<bool> described = same_text(field_text(driver.Description), description);
        if (described.failed()) {
            choice.error = failure_code(described.failure());
            return choice;
        }
        if (!described.value()) {
            continue;
        }
        if (!choice.driver || replaces(driver, *choice.driver)) {
            choice.driver = driver;
        }
    }
}

} // namespace quarrow::setup
