// Registry filter values: the strict reader of a setup class's filter list against a property reader
// that answers anything (a failure, any size, any type, any bytes, any byte count), and the lenient
// multi-string split of a device's filter list over any units. Each outcome must be the rules' outcome,
// written out a second time here: the names, or the refusal's code and message.

#include "support/harness.hpp"

#include "platform/windows_error.hpp"
#include "setup/filter_drivers.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace quarrow::fuzz;

struct Answer {
    bool failed = false;
    DWORD error = 0;
    DWORD type = REG_MULTI_SZ;
    DWORD size = 0;                 // the size reported
    std::vector<std::uint8_t> data; // what the read writes (at most the room offered)
};

struct FakeClass {
    Answer measure;
    Answer read;
    bool absent = true;
    bool presence_asked = false;
    int reads = 0;
};

FakeClass fake;

BOOL WINAPI fake_reader(const GUID*, DWORD, PDWORD type, PBYTE buffer, DWORD room, PDWORD size, PCWSTR,
                        PVOID) {
    const Answer& answer = fake.reads++ == 0 ? fake.measure : fake.read;
    if (answer.failed) {
        // Too small a buffer still reports the size needed.
        if (answer.error == ERROR_INSUFFICIENT_BUFFER && size != nullptr) {
            *size = answer.size;
        }
        SetLastError(answer.error);
        return FALSE;
    }
    if (type != nullptr) {
        *type = answer.type;
    }
    if (size != nullptr) {
        *size = answer.size;
    }
    if (buffer != nullptr && !answer.data.empty()) {
        std::memcpy(buffer, answer.data.data(), std::min<std::size_t>(answer.data.size(), room));
    }
    return TRUE;
}

quarrow::Result<bool> fake_absent(const GUID&, DWORD) {
    fake.presence_asked = true;
    return fake.absent;
}

Answer answer_from(FuzzedDataProvider& input, bool measuring) {
    static constexpr std::array<DWORD, 6> errors{2, 13, 122, 5, 87, 1};
    static constexpr std::array<DWORD, 4> types{REG_MULTI_SZ, REG_MULTI_SZ, REG_SZ, REG_BINARY};
    Answer answer;
    answer.failed = input.ConsumeIntegralInRange(0, 3) == 0;
    answer.error = input.PickValueInArray(errors);
    if (measuring && !answer.failed && input.ConsumeBool()) {
        // A measuring call without room fails with 122 on a real machine.
        answer.failed = true;
        answer.error = 122;
    }
    answer.type = input.PickValueInArray(types);
    answer.size = input.ConsumeIntegralInRange<DWORD>(0, 70000);
    if (!measuring) {
        answer.data = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 256));
    }
    return answer;
}

struct Outcome {
    std::vector<wide_string> names;
    DWORD code = 0; // 0: no refusal
    std::string message;
};

// The strict reading by the rules, over the same answers.
Outcome rule_read(DWORD property) {
    if (property != 17 && property != 18) {
        return {{}, 87, "Invalid native class filter property"};
    }
    const Answer& measure = fake.measure;
    if (measure.failed && (measure.error == 2 || measure.error == 13)) {
        return fake.absent ? Outcome{} : Outcome{{}, 13, "Unreadable existing native class filters"};
    }
    if (measure.failed && measure.error != 122) {
        return {{}, measure.error, "Read native class filters size"};
    }
    const DWORD size = measure.size;
    if (size < 4 || size > 65536 || size % 2 != 0) {
        return {{}, 13, "Read native class filters size"};
    }
    const Answer& read = fake.read;
    if (read.failed) {
        return {{}, read.error, "Read native class filters"};
    }
    if (read.type != REG_MULTI_SZ || read.size < 4 || read.size > size || read.size % 2 != 0) {
        return {{}, 13, "Invalid native class filter type/size"};
    }
    // The buffer: zeros of the measured size, then what the read wrote.
    std::vector<WCHAR> units(size / 2, 0);
    if (!read.data.empty()) {
        std::memcpy(units.data(), read.data.data(), std::min<std::size_t>(read.data.size(), size));
    }
    const std::size_t n = read.size / 2;
    if (units[n - 1] != 0 || units[n - 2] != 0) {
        return {{}, 13, "Unterminated native class filters"};
    }
    Outcome outcome;
    std::size_t position = 0;
    while (position < n && units[position] != 0) {
        std::size_t end = position;
        while (end < n && units[end] != 0) {
            ++end;
        }
        outcome.names.emplace_back(units.data() + position, end - position);
        position = end + 1;
    }
    for (std::size_t i = position; i < n; ++i) {
        if (units[i] != 0) {
            return {{}, 13, "Trailing native class filter data"};
        }
    }
    return outcome;
}

Outcome library_read(DWORD property) {
    Outcome outcome;
    quarrow::Result<std::vector<wide_string>> read =
        quarrow::setup::read_class_filters(GUID{}, property, &fake_reader, &fake_absent);
    if (read.failed()) {
        // Worded as the last error words a Windows failure: the label, then the system's text.
        const std::system_error worded(static_cast<int>(read.failure().code), quarrow::windows_category(),
                                       read.failure().text);
        outcome.code = read.failure().code;
        outcome.message = worded.what();
        return outcome;
    }
    outcome.names = std::move(read.value());
    return outcome;
}

void check_class_filters(FuzzedDataProvider& input) {
    static constexpr std::array<DWORD, 4> properties{17, 18, 17, 16};
    const DWORD property = input.PickValueInArray(properties);
    fake = FakeClass{};
    fake.measure = answer_from(input, true);
    fake.read = answer_from(input, false);
    fake.absent = input.ConsumeBool();
    // The read may only write into the room it is offered, which the library sizes from the measure.
    const Outcome expected = rule_read(property);
    const Outcome actual = library_read(property);
    const bool same_refusal = expected.code == actual.code &&
                              (expected.code == 0 || actual.message.compare(0, expected.message.size() + 2,
                                                                            expected.message + ": ") == 0);
    if (!same_refusal || expected.names != actual.names) {
        fail("read_class_filters: the library refuses with " + std::to_string(actual.code) + " \"" +
             actual.message + "\" and reads " + std::to_string(actual.names.size()) +
             " names; the rules refuse with " + std::to_string(expected.code) + " \"" + expected.message +
             "\" and read " + std::to_string(expected.names.size()));
    }
}

void check_split(FuzzedDataProvider& input) {
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    std::vector<WCHAR> units(bytes.size() / 2);
    if (!units.empty()) {
        std::memcpy(units.data(), bytes.data(), units.size() * 2);
    }
    std::vector<wide_string> expected;
    std::size_t position = 0;
    while (position < units.size() && units[position] != 0) {
        std::size_t end = position;
        while (end < units.size() && units[end] != 0) {
            ++end;
        }
        expected.emplace_back(units.data() + position, end - position);
        position = end + 1;
    }
    require(quarrow::setup::split_multi_string(units.data(), units.size()) == expected,
            "split_multi_string read other texts than the rules");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    if (input.ConsumeBool()) {
        check_class_filters(input);
    } else {
        check_split(input);
    }
    return 0;
}
