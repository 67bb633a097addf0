#pragma once
// The control side of the driver double, for tests and the simulated machine: what the driver serves
// and lists, the faults it shows, the input its devices produce, and records of what it saw and what
// reached the system. Every function is thread-safe.

#include "driver/protocol.hpp"
#include "platform/win32.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarrow::driver_double {

// Restores the driver of a fresh machine: installed, valid version and capabilities blocks (keyboard
// and mouse), no devices, no faults, empty records. Capture contexts of handles still open stay alive.
void reset();

// A driver that is not installed cannot be opened: CreateFileW fails with ERROR_FILE_NOT_FOUND. Handles
// already open keep working.
void set_installed(bool installed);
bool installed();

// The blocks the driver answers with by default.
driver::DriverVersionInfo valid_version();
driver::DriverCapabilities valid_capabilities(std::uint32_t input_families = 0x3);

// Replaces the reply of IOCTL_GET_CAPABILITIES (IOCTL_GET_INTERFACE_VERSION): the bytes are copied as
// far as the caller's buffer allows, and the reply's size is `returned` when given, else the bytes copied.
void set_capabilities_reply(const std::vector<std::uint8_t>& bytes,
                            std::optional<DWORD> returned = std::nullopt);
void set_capabilities(const driver::DriverCapabilities& capabilities);
void set_version_reply(const std::vector<std::uint8_t>& bytes, std::optional<DWORD> returned = std::nullopt);

// One device as the driver lists it. Device details describe it with the given readiness state (layout 2)
// or the active flag (layout 1).
struct ListedDevice {
    std::uint32_t family = driver::keyboard_family;
    std::uint32_t source_id = 0;
    std::uint32_t instance_key = 0;
    wide_string hardware_id;
    std::uint32_t readiness_state = 4;
    bool active = true;
};

// Listed after the devices already listed.
void add_device(const ListedDevice& device);
// False when no listed device has both values.
bool remove_device(std::uint32_t source_id, std::uint32_t instance_key);
std::vector<ListedDevice> devices();
// The device list as the driver writes it for IOCTL_CREATE_CONTEXT and IOCTL_GET_DEVICE_SNAPSHOT.
std::vector<std::uint8_t> device_list_reply();
// The device details the driver writes for a device (layout 1 or 2).
driver::DeviceDetails device_details(const ListedDevice& device, std::uint32_t layout);

// Device details requests with this layout fail with `error` (0 answers them again).
void refuse_details_layout(std::uint32_t layout, DWORD error);

// Scripted behaviour of one control code. `once` steps are used up in the order they were added, before
// the `always` step (the latest one set) applies; without either the driver behaves normally. A `once`
// step applies to the `nth` request that reaches it (1: the next one); the requests before pass normally.
enum class Times { once, always };
void fail_request(DWORD control_code, DWORD error, Times times = Times::once, unsigned nth = 1);
void override_reply(DWORD control_code, const std::vector<std::uint8_t>& bytes,
                    std::optional<DWORD> returned = std::nullopt, Times times = Times::always,
                    unsigned nth = 1);
// A send (IOCTL_SEND_KEYBOARD or IOCTL_SEND_MOUSE) injects at most `accepted` records of its chunk and
// answers that count with `status`.
void limit_send(DWORD control_code, std::uint32_t accepted, std::uint32_t status, Times times = Times::once,
                unsigned nth = 1);
// CreateFileW of the driver's path fails with `error`.
void fail_open(DWORD error, Times times = Times::once, unsigned nth = 1);
void clear_faults();

// Produced input. A record goes to the queue of the newest live, unrevoked context that captures its
// family (setting that family's input event), or straight to the system when there is none or its queue
// is full (8192 records). True when it was queued.
bool produce_keyboard(const driver::KeyboardInputRecord& record);
bool produce_mouse(const driver::MouseInputRecord& record);

// Sets the revocation event of every live context; from then on they capture nothing new.
void revoke();

// What reached the system, oldest first.
struct SystemRecord {
    enum class Origin {
        sent,       // injected by a send request
        uncaptured, // produced while no context captured its family
        released,   // still queued when its context ended
    };
    std::uint32_t family;
    Origin origin;
    driver::KeyboardInputRecord keyboard; // when family is keyboard
    driver::MouseInputRecord mouse;       // when family is mouse
};
std::vector<SystemRecord> system_log();
// Takes the records; the log keeps its storage, so that it does not grow again after every take.
std::vector<SystemRecord> take_system_log();
// How many records the system log holds, without copying them.
std::size_t system_log_size();

// A request the driver saw on one of its handles.
struct Request {
    HANDLE device;
    DWORD code;
    std::vector<std::uint8_t> input;
    DWORD output_size;
};
std::vector<Request> requests();
void clear_requests();
// Keeping the request record costs an allocation per request; benchmarks switch it off.
void set_request_recording(bool on);

struct OpenRecord {
    wide_string path;
    DWORD access;
    DWORD share;
    bool security_attributes;
    DWORD disposition;
    DWORD flags;
    bool template_file;
    HANDLE result;
};
std::vector<OpenRecord> opens();

// One handle of the driver closed through the double.
struct CloseRecord {
    HANDLE device;
    bool had_context;
    // Whether every event of the context was still an open handle when the device handle closed.
    bool events_open;
};
std::vector<CloseRecord> closes();

// The records of requests, opens and closes keep the newest 4,096 of each; these count the older ones
// that were dropped since the last reset (requests: since the last clear_requests).
struct DroppedRecords {
    std::uint64_t requests = 0;
    std::uint64_t opens = 0;
    std::uint64_t closes = 0;
};
DroppedRecords dropped_records();

// Open handles of the driver, with or without a context.
std::size_t open_driver_handles();

// A live capture context, as the capture layer's settling sees it.
struct ContextView {
    HANDLE device;
    std::uint8_t families;
    HANDLE keyboard_event;
    HANDLE mouse_event;
    HANDLE revocation_event;
    std::size_t keyboard_queued;
    std::size_t mouse_queued;
    std::uint64_t reads_completed;
    bool revoked;
};
std::vector<ContextView> contexts();

} // namespace quarrow::driver_double
