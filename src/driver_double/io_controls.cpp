// The nine I/O controls of the driver, answered on one of its handles with the driver's lock held.
#include "driver_double/state.hpp"

#include <algorithm>
#include <cstring>

namespace quarrow::driver_double::detail {
namespace {

using driver::CreateContextRequest;
using driver::DeviceDetailsRequest;
using driver::KeyboardInputRecord;
using driver::MouseInputRecord;
using driver::ReadRequest;
using driver::SendReply;

struct Output {
    void* buffer;
    DWORD size;
    DWORD& returned;
};

DWORD write_bytes(const std::vector<std::uint8_t>& bytes, std::optional<DWORD> claimed, Output out) {
    const std::size_t copied = std::min<std::size_t>(bytes.size(), out.size);
    if (copied != 0) {
        if (out.buffer == nullptr) {
            return ERROR_INVALID_PARAMETER;
        }
        std::memcpy(out.buffer, bytes.data(), copied);
    }
    out.returned = claimed.value_or(static_cast<DWORD>(copied));
    return ERROR_SUCCESS;
}

template <typename Block> DWORD write_block(const Block& block, Output out) {
    if (out.buffer == nullptr || out.size < sizeof block) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out.buffer, &block, sizeof block);
    out.returned = sizeof block;
    return ERROR_SUCCESS;
}

// The input families that the capabilities block in force serves.
std::uint8_t served_families(const Driver& state) {
    driver::DriverCapabilities capabilities{};
    std::memcpy(&capabilities, state.capabilities.bytes.data(),
                std::min(sizeof capabilities, state.capabilities.bytes.size()));
    return static_cast<std::uint8_t>(capabilities.input_families & 0x3u);
}

HANDLE as_handle(std::uint64_t value) {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

DWORD create_context(Driver& state, HandleState& handle, const void* in, DWORD in_size, Output out) {
    if (handle.context) {
        return ERROR_BUSY;
    }
    if (in == nullptr || in_size != sizeof(CreateContextRequest)) {
        return ERROR_INVALID_PARAMETER;
    }
    CreateContextRequest request{};
    std::memcpy(&request, in, sizeof request);
    const std::uint8_t families = request.input_families;
    const bool keyboard = (families & driver::keyboard_family_bit) != 0;
    const bool mouse = (families & driver::mouse_family_bit) != 0;
    const bool controllers_clear =
        std::all_of(std::begin(request.controller_events), std::end(request.controller_events),
                    [](std::uint64_t event) { return event == 0; });
    if (request.interface_version != driver::interface_version || families == 0 ||
        (families & ~served_families(state)) != 0 || request.controller_families != 0 ||
        request.reserved != 0 || !controllers_clear || keyboard != (request.keyboard_event != 0) ||
        mouse != (request.mouse_event != 0) || request.revocation_event == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::vector<std::uint8_t> list = device_list_reply_locked(state);
    if (out.buffer == nullptr || out.size < list.size()) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // The driver takes the events as events of the calling process: a handle that is closed, or that is
    // no event, refuses the request. Nothing is queued yet, so the events start clear.
    for (const std::uint64_t event :
         {request.keyboard_event, request.mouse_event, request.revocation_event}) {
        if (event != 0 && ResetEvent(as_handle(event)) == FALSE) {
            return ERROR_INVALID_HANDLE;
        }
    }
    std::memcpy(out.buffer, list.data(), list.size());
    out.returned = static_cast<DWORD>(list.size());

    auto context = std::make_unique<Context>();
    context->families = families;
    context->keyboard_event = as_handle(request.keyboard_event);
    context->mouse_event = as_handle(request.mouse_event);
    context->revocation_event = as_handle(request.revocation_event);
    context->created = state.next_context++;
    handle.context = std::move(context);
    return ERROR_SUCCESS;
}

DWORD snapshot(Driver& state, Output out) {
    const std::vector<std::uint8_t> list = device_list_reply_locked(state);
    if (out.buffer == nullptr || out.size < list.size()) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(out.buffer, list.data(), list.size());
    out.returned = static_cast<DWORD>(list.size());
    return ERROR_SUCCESS;
}

DWORD details(Driver& state, const void* in, DWORD in_size, Output out) {
    if (in == nullptr || in_size != sizeof(DeviceDetailsRequest)) {
        return ERROR_INVALID_PARAMETER;
    }
    DeviceDetailsRequest request{};
    std::memcpy(&request, in, sizeof request);
    if (request.layout < 1 || request.layout > 2 || request.by_ordinal != 1 || request.ordinal == 0 ||
        (request.family != driver::keyboard_family && request.family != driver::mouse_family)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (state.refused_layout[request.layout] != ERROR_SUCCESS) {
        return state.refused_layout[request.layout];
    }
    std::uint32_t position = 0;
    for (const ListedDevice& device : state.devices) {
        if (device.family == request.family && ++position == request.ordinal) {
            return write_block(device_details(device, request.layout), out);
        }
    }
    return ERROR_DEVICE_NOT_CONNECTED;
}

template <typename Record>
DWORD read(std::deque<Queued<Record>>& queue, HANDLE event, Context& context, const void* in, DWORD in_size,
           Output out) {
    if (in == nullptr || in_size != sizeof(ReadRequest)) {
        return ERROR_INVALID_PARAMETER;
    }
    ReadRequest request{};
    std::memcpy(&request, in, sizeof request);
    if (request.interface_version != driver::interface_version) {
        return ERROR_INVALID_PARAMETER;
    }
    const std::size_t room = out.buffer == nullptr ? 0 : out.size / sizeof(Record);
    // A requested count of 0 asks for as many as the buffer holds.
    const std::size_t wanted =
        request.requested_count == 0 ? room : std::min<std::size_t>(request.requested_count, room);
    const std::size_t taken = std::min(wanted, queue.size());
    auto* records = static_cast<Record*>(out.buffer);
    for (std::size_t i = 0; i < taken; ++i) {
        records[i] = queue.front().record;
        queue.pop_front();
    }
    if (queue.empty()) {
        ResetEvent(event);
    }
    ++context.reads_completed;
    out.returned = static_cast<DWORD>(taken * sizeof(Record));
    return ERROR_SUCCESS;
}

template <typename Record>
DWORD send(Driver& state, const std::optional<Step>& step, const void* in, DWORD in_size, Output out) {
    constexpr DWORD largest = 256 * sizeof(Record);
    if (in == nullptr || in_size == 0 || in_size % sizeof(Record) != 0 || in_size > largest) {
        return ERROR_INVALID_PARAMETER;
    }
    if (out.buffer == nullptr || out.size < sizeof(SendReply)) {
        return ERROR_INSUFFICIENT_BUFFER;
    }
    const auto count = static_cast<std::uint32_t>(in_size / sizeof(Record));
    SendReply reply{count, 0};
    if (step && step->kind == Step::Kind::limit) {
        reply.accepted_count = std::min(count, step->accepted);
        reply.status = step->status;
    }
    const auto* records = static_cast<const Record*>(in);
    for (std::uint32_t i = 0; i < reply.accepted_count; ++i) {
        to_system(state, records[i], SystemRecord::Origin::sent);
    }
    std::memcpy(out.buffer, &reply, sizeof reply);
    out.returned = sizeof reply;
    return ERROR_SUCCESS;
}

} // namespace

DWORD answer_io_control(Driver& state, HandleState& handle, DWORD code, const void* in, DWORD in_size,
                        void* out_buffer, DWORD out_size, DWORD& returned) {
    QUARROW_ASSERT_HELD(state.lock);
    std::optional<Step> step;
    if (const auto script = state.scripts.find(code); script != state.scripts.end()) {
        step = take_step(script->second);
    }
    if (step && step->kind == Step::Kind::fail) {
        return step->error;
    }
    const Output out{out_buffer, out_size, returned};
    if (step && step->kind == Step::Kind::reply) {
        return write_bytes(step->bytes, step->returned, out);
    }
    Context* context = handle.context.get();
    switch (code) {
    case driver::IOCTL_GET_INTERFACE_VERSION:
        return write_bytes(state.version.bytes, state.version.returned, out);
    case driver::IOCTL_GET_CAPABILITIES:
        return write_bytes(state.capabilities.bytes, state.capabilities.returned, out);
    case driver::IOCTL_CREATE_CONTEXT:
        return create_context(state, handle, in, in_size, out);
    case driver::IOCTL_GET_DEVICE_SNAPSHOT:
        return snapshot(state, out);
    case driver::IOCTL_GET_DEVICE_DETAILS:
        return details(state, in, in_size, out);
    case driver::IOCTL_READ_KEYBOARD:
        if (context == nullptr || (context->families & driver::keyboard_family_bit) == 0) {
            return ERROR_INVALID_FUNCTION;
        }
        return read(context->keyboard, context->keyboard_event, *context, in, in_size, out);
    case driver::IOCTL_READ_MOUSE:
        if (context == nullptr || (context->families & driver::mouse_family_bit) == 0) {
            return ERROR_INVALID_FUNCTION;
        }
        return read(context->mouse, context->mouse_event, *context, in, in_size, out);
    case driver::IOCTL_SEND_KEYBOARD:
        return send<KeyboardInputRecord>(state, step, in, in_size, out);
    case driver::IOCTL_SEND_MOUSE:
        return send<MouseInputRecord>(state, step, in, in_size, out);
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

} // namespace quarrow::driver_double::detail
