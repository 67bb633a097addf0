// The driver client against a driver that answers anything: every request of the client is answered
// from the input (a failure with some error, a valid block with a few fields changed, or raw bytes,
// with any byte count), and every outcome is checked against the contract's rules written out again
// here: what is accepted, what is refused with which code and message, what a read hands over, what a
// send reports, which families a wait finds. Every handle is released afterwards.

#include "support/harness.hpp"

#include "driver/connection.hpp"
#include "driver/driver_context.hpp"
#include "driver/driver_operations.hpp"
#include "driver/input.hpp"
#include "driver/protocol.hpp"
#include "platform/win32.hpp"
#include "platform/windows_error.hpp"

#include "sim/kernel/handles.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

using namespace quarrow::fuzz;
using namespace quarrow::driver;

// One request as the fake driver saw and answered it.
struct Request {
    DWORD code = 0;
    std::vector<std::uint8_t> input;
    DWORD output_size = 0;
    bool failed = false;
    DWORD error = 0;
    DWORD returned = 0;
    std::vector<std::uint8_t> written; // what the reply put into the output buffer
};

struct FakeDriver {
    FuzzedDataProvider* script = nullptr;
    std::vector<Request> requests;
    unsigned opens = 0;
    unsigned closes = 0;
    DWORD open_error = 0; // of the last open, 0 when it succeeded
};

FakeDriver fake;

constexpr std::array<DWORD, 9> errors{1, 5, 13, 21, 31, 50, 87, 1167, 170};

template <typename Block> std::vector<std::uint8_t> bytes_of(const Block& block) {
    std::vector<std::uint8_t> bytes(sizeof block);
    std::memcpy(bytes.data(), &block, sizeof block);
    return bytes;
}

// Copies at most `room` bytes of `bytes` to `target`.
void copy_bytes(void* target, const std::vector<std::uint8_t>& bytes, std::size_t room,
                std::size_t from = 0) {
    if (room != 0 && from < bytes.size()) {
        std::memcpy(target, bytes.data() + from, std::min(bytes.size() - from, room));
    }
}

DriverCapabilities valid_capabilities() {
    DriverCapabilities block{};
    block.size = 64;
    block.layout = 1;
    block.interface_version = 4;
    block.input_families = 3;
    block.device_limit = 256;
    block.input_queue_limit = 8192;
    block.transfer_limit = 256;
    return block;
}

std::vector<std::uint8_t> valid_device_list(FuzzedDataProvider& script) {
    const auto count = script.ConsumeIntegralInRange<std::uint32_t>(0, 3);
    SnapshotHeader header{};
    header.interface_version = 4;
    header.record_count = count;
    std::vector<std::uint8_t> bytes = bytes_of(header);
    for (std::uint32_t i = 0; i < count; ++i) {
        DeviceRecord record{};
        record.source_id = script.ConsumeIntegral<std::uint32_t>();
        record.family = script.ConsumeIntegralInRange<std::uint32_t>(0, 3);
        record.instance_key = script.ConsumeIntegral<std::uint32_t>();
        for (auto& unit : record.hardware_id) {
            unit = static_cast<WCHAR>(script.ConsumeIntegralInRange<int>(0, 3) == 0 ? 0 : 'A');
        }
        const std::vector<std::uint8_t> more = bytes_of(record);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    return bytes;
}

// The block a correct driver would answer to this request.
std::vector<std::uint8_t> valid_reply(const Request& request, FuzzedDataProvider& script) {
    switch (request.code) {
    case IOCTL_GET_INTERFACE_VERSION: {
        DriverVersionInfo block{};
        block.interface_version = 4;
        return bytes_of(block);
    }
    case IOCTL_GET_CAPABILITIES:
        return bytes_of(valid_capabilities());
    case IOCTL_CREATE_CONTEXT:
    case IOCTL_GET_DEVICE_SNAPSHOT:
        return valid_device_list(script);
    case IOCTL_GET_DEVICE_DETAILS: {
        DeviceDetailsRequest asked{};
        copy_bytes(&asked, request.input, sizeof asked);
        DeviceDetails block{};
        block.size = 576;
        block.layout = asked.layout;
        block.family = asked.family;
        block.device_id = 7;
        block.readiness_state = asked.layout == 2 ? script.ConsumeIntegralInRange<std::uint32_t>(1, 4) : 0;
        block.status_flags = script.ConsumeIntegralInRange<std::uint32_t>(0, 1);
        return bytes_of(block);
    }
    case IOCTL_READ_KEYBOARD:
    case IOCTL_READ_MOUSE: {
        const std::size_t size = request.code == IOCTL_READ_KEYBOARD ? 40 : 48;
        const std::size_t room = request.output_size / size;
        const std::size_t count =
            script.ConsumeIntegralInRange<std::size_t>(0, std::min<std::size_t>(room, 4));
        return script.ConsumeBytes<std::uint8_t>(count * size);
    }
    case IOCTL_SEND_KEYBOARD:
    case IOCTL_SEND_MOUSE: {
        const std::size_t size = request.code == IOCTL_SEND_KEYBOARD ? 40 : 48;
        SendReply reply{static_cast<std::uint32_t>(request.input.size() / size), 0};
        return bytes_of(reply);
    }
    default:
        return {};
    }
}

HANDLE WINAPI fake_create_file(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    if (fake.script->ConsumeIntegralInRange(0, 15) == 0) {
        fake.open_error = fake.script->PickValueInArray({2u, 5u, 32u});
        SetLastError(fake.open_error);
        return INVALID_HANDLE_VALUE;
    }
    fake.open_error = 0;
    ++fake.opens;
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7E000000u + fake.opens));
}

BOOL WINAPI fake_close_handle(HANDLE) {
    ++fake.closes;
    return TRUE;
}

BOOL WINAPI fake_device_io_control(HANDLE, DWORD code, LPVOID input, DWORD input_size, LPVOID output,
                                   DWORD output_size, LPDWORD returned, LPOVERLAPPED) {
    FuzzedDataProvider& script = *fake.script;
    Request request;
    request.code = code;
    if (input != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(input);
        request.input.assign(bytes, bytes + input_size);
    }
    request.output_size = output_size;
    const int kind = script.ConsumeIntegralInRange(0, 7);
    if (kind == 0) {
        request.failed = true;
        request.error = script.PickValueInArray(errors);
        fake.requests.push_back(request);
        SetLastError(request.error);
        return FALSE;
    }
    std::vector<std::uint8_t> reply;
    if (kind == 1) {
        reply = script.ConsumeBytes<std::uint8_t>(script.ConsumeIntegralInRange<std::size_t>(0, output_size));
    } else {
        reply = valid_reply(request, script);
        // A few changed bytes, or none.
        const int changes = kind >= 5 ? 0 : script.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < changes && !reply.empty(); ++i) {
            reply[script.ConsumeIntegralInRange<std::size_t>(0, reply.size() - 1)] =
                script.ConsumeIntegral<std::uint8_t>();
        }
    }
    if (reply.size() > output_size) {
        reply.resize(output_size);
    }
    // The byte count is the reply's length, or now and then any number up to the room offered; a driver
    // writes every byte it counts, so a longer count gets zeros.
    request.returned = static_cast<DWORD>(reply.size());
    if (script.ConsumeIntegralInRange(0, 7) == 0) {
        request.returned = script.ConsumeIntegralInRange<DWORD>(0, output_size);
        if (reply.size() < request.returned) {
            reply.resize(request.returned, 0);
        }
    }
    if (!reply.empty()) {
        std::memcpy(output, reply.data(), reply.size());
    }
    request.written = std::move(reply);
    *returned = request.returned;
    fake.requests.push_back(request);
    return TRUE;
}

// The reply as the client's buffer holds it: what was written, then the zeros it was offered with.
template <typename Block> Block reply_block(const Request& request) {
    Block block{};
    copy_bytes(&block, request.written, sizeof block);
    return block;
}

// How an operation ended: nothing raised, a Windows failure, or an argument failure.
struct Outcome {
    bool raised = false;
    bool windows = false;
    DWORD code = 0;
    std::string text;
};

// `operation` answers a Result; a Windows failure is worded as the last error words it.
template <typename Operation> Outcome outcome_of(Operation&& operation) {
    const auto result = operation();
    if (!result.failed()) {
        return {};
    }
    const quarrow::Failure& failure = result.failure();
    if (failure.kind == quarrow::FailureKind::windows) {
        const std::system_error worded(static_cast<int>(failure.code), quarrow::windows_category(),
                                       failure.text);
        return {true, true, failure.code, worded.what()};
    }
    require(failure.kind == quarrow::FailureKind::argument,
            "a failure neither of Windows nor of an argument");
    return {true, false, 0, failure.text};
}

// Stores the value of a successful result in `into`, and hands the result on.
template <typename Value> quarrow::Result<Value> keep(quarrow::Result<Value> result, Value& into) {
    if (!result.failed()) {
        into = std::move(result.value());
        return quarrow::Result<Value>(Value{});
    }
    return result;
}

void expect_windows(const Outcome& outcome, DWORD code, const std::string& message, const char* where) {
    if (!outcome.raised || !outcome.windows || outcome.code != code ||
        outcome.text.compare(0, message.size() + 2, message + ": ") != 0) {
        fail(std::string(where) + ": expected the failure " + std::to_string(code) + " \"" + message +
             "\", got " +
             (outcome.raised ? std::to_string(outcome.code) + " \"" + outcome.text + "\"" : "success"));
    }
}

void expect_success(const Outcome& outcome, const char* where) {
    if (outcome.raised) {
        fail(std::string(where) + ": expected success, got " + std::to_string(outcome.code) + " \"" +
             outcome.text + "\"");
    }
}

bool capabilities_follow_rules(const Request& reply) {
    const auto block = reply_block<DriverCapabilities>(reply);
    const bool controllers = block.controller_families != 0;
    return reply.returned == 64 && block.size == 64 && block.layout == 1 && block.interface_version == 4 &&
           block.input_families <= 3 && block.controller_families <= 15 && block.reserved0 == 0 &&
           block.device_limit >= 1 && block.device_limit <= 256 && block.input_queue_limit == 8192 &&
           block.transfer_limit == 256 && block.controller_report_limit == (controllers ? 1024u : 0u) &&
           block.reserved1[0] == 0 && block.reserved1[1] == 0 && block.reserved1[2] == 0;
}

// The records of a device list, or nothing when the list breaks a rule.
bool device_list_follows_rules(const Request& reply, std::uint32_t& count) {
    const auto header = reply_block<SnapshotHeader>(reply);
    count = header.record_count;
    return reply.returned >= 16 && header.interface_version == 4 && header.record_count <= 256 &&
           reply.returned == 16 + 800u * header.record_count;
}

void expect_records(const std::vector<DeviceRecord>& records, const Request& reply, std::uint32_t count) {
    require(records.size() == count, "a device list with another number of records");
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t expected[800] = {};
        copy_bytes(expected, reply.written, sizeof expected, 16 + 800u * i);
        require(std::memcmp(expected, &records[i], 800) == 0, "a device record that differs from the reply");
    }
}

// Runs `operation`, which issues requests; answers the requests it issued.
template <typename Operation> std::vector<Request> issued(Operation&& operation, Outcome& outcome) {
    const std::size_t first = fake.requests.size();
    outcome = outcome_of(operation);
    return std::vector<Request>(fake.requests.begin() + static_cast<std::ptrdiff_t>(first),
                                fake.requests.end());
}

void check_version() {
    Outcome outcome;
    const unsigned opens = fake.opens;
    const std::vector<Request> requests = issued([] { return query_driver_version(); }, outcome);
    if (fake.opens == opens) {
        expect_windows(outcome, fake.open_error, "Open Quarrow (install driver and run as administrator)",
                       "query_driver_version");
        return;
    }
    require(requests.size() == 1, "query_driver_version issued other than one request");
    const Request& reply = requests[0];
    if (reply.failed) {
        expect_windows(outcome, reply.error, "Quarrow DeviceIoControl", "query_driver_version");
    } else if (reply.returned != 64 || reply_block<DriverVersionInfo>(reply).interface_version != 4) {
        expect_windows(outcome, 1306, "Quarrow ABI mismatch", "query_driver_version");
    } else {
        expect_success(outcome, "query_driver_version");
    }
}

void check_capabilities() {
    Outcome outcome;
    const unsigned opens = fake.opens;
    const std::vector<Request> requests = issued([] { return read_driver_capabilities(); }, outcome);
    if (fake.opens == opens) {
        expect_windows(outcome, fake.open_error, "Open Quarrow (install driver and run as administrator)",
                       "read_driver_capabilities");
        return;
    }
    require(requests.size() == 1, "read_driver_capabilities issued other than one request");
    if (requests[0].failed) {
        expect_windows(outcome, requests[0].error, "Quarrow DeviceIoControl", "read_driver_capabilities");
    } else if (!capabilities_follow_rules(requests[0])) {
        expect_windows(outcome, 1306, "Invalid Quarrow capabilities", "read_driver_capabilities");
    } else {
        expect_success(outcome, "read_driver_capabilities");
    }
}

void check_snapshot(DriverContext& context) {
    Outcome outcome;
    std::vector<DeviceRecord> records;
    const std::vector<Request> requests =
        issued([&] { return keep(query_device_snapshot(context), records); }, outcome);
    require(requests.size() == 1, "query_device_snapshot issued other than one request");
    std::uint32_t count = 0;
    if (requests[0].failed) {
        expect_windows(outcome, requests[0].error, "Quarrow DeviceIoControl", "query_device_snapshot");
    } else if (!device_list_follows_rules(requests[0], count)) {
        expect_windows(outcome, 13, "Invalid device snapshot", "query_device_snapshot");
    } else {
        expect_success(outcome, "query_device_snapshot");
        expect_records(records, requests[0], count);
    }
}

template <typename Record>
void check_read(DriverContext& context, std::uint8_t family_bit,
                quarrow::Result<void> (*read)(DriverContext&, std::vector<Record>&, std::uint32_t)) {
    static constexpr std::array<std::uint32_t, 7> counts{0, 1, 3, 256, 8192, 8193, 10000};
    const std::uint32_t max_count = fake.script->PickValueInArray(counts);
    std::vector<Record> records(fake.script->ConsumeIntegralInRange<std::size_t>(0, 3));
    const std::size_t held = records.size();
    Outcome outcome;
    const std::vector<Request> requests = issued([&] { return read(context, records, max_count); }, outcome);
    if ((context.family_mask() & family_bit) == 0) {
        require(requests.empty() && outcome.raised && !outcome.windows &&
                    outcome.text == "Context does not own this input type" && records.size() == held,
                "a read of a family the context does not capture");
        return;
    }
    require(requests.size() == 1, "a read issued other than one request");
    const Request& reply = requests[0];
    const std::uint32_t room = max_count == 0 || max_count > 8192 ? 8192 : max_count;
    ReadRequest asked{};
    copy_bytes(&asked, reply.input, sizeof asked);
    require(reply.input.size() == 8 && asked.interface_version == 4 && asked.requested_count == max_count &&
                reply.output_size == room * sizeof(Record),
            "a read request that offers other room or asks another count");
    if (reply.failed) {
        expect_windows(outcome, reply.error, "Quarrow DeviceIoControl", "a read");
        require(records.empty(), "a failed read left records in the list");
    } else if (reply.returned % sizeof(Record) != 0 || reply.returned / sizeof(Record) > room) {
        expect_windows(outcome, 13, "Invalid Quarrow input response", "a read");
        require(records.empty(), "a refused read left records in the list");
    } else {
        expect_success(outcome, "a read");
        const std::size_t count = reply.returned / sizeof(Record);
        require(records.size() == count, "a read handed over another number of records");
        std::vector<std::uint8_t> expected(count * sizeof(Record), 0);
        copy_bytes(expected.data(), reply.written, expected.size());
        require(count == 0 || std::memcmp(expected.data(), records.data(), expected.size()) == 0,
                "a read handed over records that differ from the reply");
    }
}

template <typename Record>
void check_send(DriverContext& context,
                quarrow::Result<SendResult> (*send)(DriverContext&, const Record*, std::size_t)) {
    static constexpr std::array<std::size_t, 6> counts{0, 1, 2, 256, 257, 600};
    const std::size_t count = fake.script->PickValueInArray(counts);
    std::vector<Record> records(count);
    for (std::size_t i = 0; i < count; ++i) {
        records[i].source_id = static_cast<std::uint32_t>(i);
    }
    SendResult result{};
    Outcome outcome;
    const std::vector<Request> requests =
        issued([&] { return keep(send(context, records.data(), count), result); }, outcome);
    expect_success(outcome, "a send");
    // The rules: chunks of at most 256 records in order; the first error or short chunk ends the send.
    std::uint64_t sent = 0;
    std::uint32_t error = 0;
    std::size_t chunk_index = 0;
    while (sent < count) {
        const std::size_t chunk = std::min<std::size_t>(count - sent, 256);
        require(chunk_index < requests.size(), "a send issued fewer chunks than the rules");
        const Request& reply = requests[chunk_index++];
        require(reply.input.size() == chunk * sizeof(Record) &&
                    std::memcmp(reply.input.data(), records.data() + sent, chunk * sizeof(Record)) == 0,
                "a send chunk that is not the next records");
        std::uint32_t accepted = 0;
        if (reply.failed) {
            error = reply.error;
        } else if (reply.returned != 8 || reply_block<SendReply>(reply).accepted_count > chunk) {
            error = 13;
        } else {
            accepted = reply_block<SendReply>(reply).accepted_count;
            error = nt_status_to_windows_error(reply_block<SendReply>(reply).status);
        }
        sent += accepted;
        if (error == 0 && accepted < chunk) {
            error = 13;
        }
        if (error != 0) {
            break;
        }
    }
    require(chunk_index == requests.size(), "a send issued more chunks than the rules");
    if (result.sent != sent || result.error != error) {
        fail("a send reported (" + std::to_string(result.sent) + ", " + std::to_string(result.error) +
             "), the rules (" + std::to_string(sent) + ", " + std::to_string(error) + ")");
    }
}

void check_wait(DriverContext& context) {
    const bool revoked = fake.script->ConsumeIntegralInRange(0, 5) == 0;
    const bool keyboard = fake.script->ConsumeBool();
    const bool mouse = fake.script->ConsumeBool();
    const auto set = [](HANDLE event, bool on) {
        if (event != nullptr) {
            require((on ? SetEvent(event) : ResetEvent(event)) != FALSE,
                    "cannot set an event of the context");
        }
    };
    set(context.revocation_event(), revoked);
    set(context.keyboard_event(), keyboard);
    set(context.mouse_event(), mouse);
    std::uint8_t found = 0;
    const Outcome outcome = outcome_of([&] { return keep(wait_for_input(context, 0, nullptr), found); });
    if (revoked) {
        expect_windows(outcome, 995, "Capture revoked", "wait_for_input");
        return;
    }
    expect_success(outcome, "wait_for_input");
    const auto expected =
        static_cast<std::uint8_t>(((keyboard && context.keyboard_event() != nullptr) ? 1 : 0) |
                                  ((mouse && context.mouse_event() != nullptr) ? 2 : 0));
    require(found == expected, "wait_for_input found other families than those with input");
}

void check_context() {
    Outcome outcome;
    DriverContextResult created;
    const unsigned opens = fake.opens;
    const std::vector<Request> requests =
        issued([&] { return keep(create_driver_context(3, 0), created); }, outcome);
    if (fake.opens == opens) {
        expect_windows(outcome, fake.open_error, "Open Quarrow (install driver and run as administrator)",
                       "create_driver_context");
        return;
    }
    require(!requests.empty() && requests[0].code == IOCTL_GET_CAPABILITIES,
            "create_driver_context did not begin with the capabilities");
    if (requests[0].failed) {
        expect_windows(outcome, requests[0].error, "Quarrow DeviceIoControl", "create_driver_context");
        return;
    }
    if (!capabilities_follow_rules(requests[0])) {
        expect_windows(outcome, 1306, "Invalid Quarrow capabilities", "create_driver_context");
        return;
    }
    require(requests.size() >= 2 && requests[1].code == IOCTL_CREATE_CONTEXT,
            "create_driver_context did not ask for a context");
    const Request& reply = requests[1];
    const std::uint32_t families = reply_block<DriverCapabilities>(requests[0]).input_families & 3;
    CreateContextRequest asked{};
    copy_bytes(&asked, reply.input, sizeof asked);
    require(reply.input.size() == 64 && asked.interface_version == 4 && asked.input_families == families &&
                asked.controller_families == 0 && (asked.keyboard_event != 0) == ((families & 1) != 0) &&
                (asked.mouse_event != 0) == ((families & 2) != 0) && asked.revocation_event != 0,
            "a context request that does not follow the capabilities");
    std::uint32_t count = 0;
    if (reply.failed) {
        // Only a device that is missing or not ready asks the driver for its details.
        require(outcome.raised && outcome.windows, "a refused context did not fail");
        if (reply.error != 21 && reply.error != 1167) {
            expect_windows(outcome, reply.error, "Create capture context", "create_driver_context");
            require(requests.size() == 2, "device details asked for a refusal they cannot explain");
        }
        return;
    }
    if (!device_list_follows_rules(reply, count)) {
        expect_windows(outcome, 13, "Invalid context snapshot", "create_driver_context");
        return;
    }
    expect_success(outcome, "create_driver_context");
    expect_records(created.devices, reply, count);
    DriverContext& context = *created.context;
    require(context.family_mask() == families,
            "a context that captures other families than the driver serves");
    for (int step = 0; step < 8 && fake.script->remaining_bytes() > 0; ++step) {
        switch (fake.script->ConsumeIntegralInRange(0, 5)) {
        case 0:
            check_snapshot(context);
            break;
        case 1:
            check_read<KeyboardInputRecord>(context, keyboard_family_bit, &read_keyboard_input);
            break;
        case 2:
            check_read<MouseInputRecord>(context, mouse_family_bit, &read_mouse_input);
            break;
        case 3:
            check_send<KeyboardInputRecord>(context, &send_keyboard_input);
            break;
        case 4:
            check_send<MouseInputRecord>(context, &send_mouse_input);
            break;
        default:
            check_wait(context);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    use_private_machine();
    install_driver_operations(
        DriverOperations{&fake_create_file, &fake_device_io_control, &fake_close_handle});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider script(data, size);
    fake = FakeDriver{};
    fake.script = &script;
    const std::size_t handles = sim::kernel::open_handle_count();
    switch (script.ConsumeIntegralInRange(0, 2)) {
    case 0:
        check_version();
        break;
    case 1:
        check_capabilities();
        break;
    default:
        check_context();
        break;
    }
    require(fake.opens == fake.closes, "a driver handle left open");
    require(sim::kernel::open_handle_count() == handles, "an event left open");
    return 0;
}
