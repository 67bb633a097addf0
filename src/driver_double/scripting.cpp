// The double's control API: configuration, faults, devices and the records it keeps.
#include "driver_double/state.hpp"

#include <algorithm>

namespace quarrow::driver_double {

using namespace detail;

namespace {

std::unique_lock<DriverLock> locked(Driver& state) {
    return std::unique_lock(state.lock);
}

void add_to_script(Script& script, Step step, Times times, unsigned nth) {
    if (times == Times::once) {
        step.skip = nth == 0 ? 0 : nth - 1;
        script.once.push_back(std::move(step));
    } else {
        script.always = std::move(step);
    }
}

void add_step(DWORD control_code, Step step, Times times, unsigned nth) {
    Driver& state = driver();
    const auto lock = locked(state);
    add_to_script(state.scripts[control_code], std::move(step), times, nth);
}

} // namespace

namespace detail {

std::vector<std::uint8_t> device_list_reply_locked(const Driver& state) {
    QUARROW_ASSERT_HELD(state.lock);
    const std::size_t count = std::min(state.devices.size(), driver::max_device_records);
    driver::SnapshotHeader header{};
    header.interface_version = driver::interface_version;
    header.record_count = static_cast<std::uint32_t>(count);
    std::vector<std::uint8_t> bytes(sizeof header + count * sizeof(driver::DeviceRecord));
    std::memcpy(bytes.data(), &header, sizeof header);
    for (std::size_t i = 0; i < count; ++i) {
        const ListedDevice& device = state.devices[i];
        driver::DeviceRecord record{};
        record.source_id = device.source_id;
        record.family = device.family;
        record.instance_key = device.instance_key;
        const std::size_t units = std::min(device.hardware_id.size(), driver::hardware_id_units);
        std::copy_n(device.hardware_id.begin(), units, record.hardware_id);
        std::memcpy(bytes.data() + sizeof header + i * sizeof record, &record, sizeof record);
    }
    return bytes;
}

} // namespace detail

void reset() {
    Driver& state = driver();
    const auto lock = locked(state);
    reset_locked(state);
}

void set_installed(bool installed) {
    Driver& state = driver();
    const auto lock = locked(state);
    state.installed = installed;
}

bool installed() {
    Driver& state = driver();
    const auto lock = locked(state);
    return state.installed;
}

driver::DriverVersionInfo valid_version() {
    driver::DriverVersionInfo block{};
    block.interface_version = driver::interface_version;
    return block;
}

driver::DriverCapabilities valid_capabilities(std::uint32_t input_families) {
    driver::DriverCapabilities block{};
    block.size = sizeof block;
    block.layout = 1;
    block.interface_version = driver::interface_version;
    block.input_families = input_families;
    block.device_limit = driver::max_device_records;
    block.input_queue_limit = 8192;
    block.transfer_limit = 256;
    return block;
}

void set_capabilities_reply(const std::vector<std::uint8_t>& bytes, std::optional<DWORD> returned) {
    Driver& state = driver();
    const auto lock = locked(state);
    state.capabilities = Reply{bytes, returned};
}

void set_capabilities(const driver::DriverCapabilities& capabilities) {
    set_capabilities_reply(bytes_of(capabilities));
}

void set_version_reply(const std::vector<std::uint8_t>& bytes, std::optional<DWORD> returned) {
    Driver& state = driver();
    const auto lock = locked(state);
    state.version = Reply{bytes, returned};
}

void add_device(const ListedDevice& device) {
    Driver& state = driver();
    const auto lock = locked(state);
    state.devices.push_back(device);
}

bool remove_device(std::uint32_t source_id, std::uint32_t instance_key) {
    Driver& state = driver();
    const auto lock = locked(state);
    const auto found =
        std::find_if(state.devices.begin(), state.devices.end(), [&](const ListedDevice& device) {
            return device.source_id == source_id && device.instance_key == instance_key;
        });
    if (found == state.devices.end()) {
        return false;
    }
    state.devices.erase(found);
    return true;
}

std::vector<ListedDevice> devices() {
    Driver& state = driver();
    const auto lock = locked(state);
    return state.devices;
}

std::vector<std::uint8_t> device_list_reply() {
    Driver& state = driver();
    const auto lock = locked(state);
    return device_list_reply_locked(state);
}

driver::DeviceDetails device_details(const ListedDevice& device, std::uint32_t layout) {
    driver::DeviceDetails details{};
    details.size = sizeof details;
    details.layout = layout;
    details.family = device.family;
    details.device_id = device.source_id;
    if (layout == 1) {
        details.status_flags = device.active ? 1u : 0u;
    } else {
        details.readiness_state = device.readiness_state;
    }
    return details;
}

void refuse_details_layout(std::uint32_t layout, DWORD error) {
    if (layout < 1 || layout > 2) {
        return;
    }
    Driver& state = driver();
    const auto lock = locked(state);
    state.refused_layout[layout] = error;
}

void fail_request(DWORD control_code, DWORD error, Times times, unsigned nth) {
    Step step;
    step.kind = Step::Kind::fail;
    step.error = error;
    add_step(control_code, std::move(step), times, nth);
}

void override_reply(DWORD control_code, const std::vector<std::uint8_t>& bytes, std::optional<DWORD> returned,
                    Times times, unsigned nth) {
    Step step;
    step.kind = Step::Kind::reply;
    step.bytes = bytes;
    step.returned = returned;
    add_step(control_code, std::move(step), times, nth);
}

void limit_send(DWORD control_code, std::uint32_t accepted, std::uint32_t status, Times times, unsigned nth) {
    Step step;
    step.kind = Step::Kind::limit;
    step.accepted = accepted;
    step.status = status;
    add_step(control_code, std::move(step), times, nth);
}

void fail_open(DWORD error, Times times, unsigned nth) {
    Step step;
    step.kind = Step::Kind::fail;
    step.error = error;
    Driver& state = driver();
    const auto lock = locked(state);
    add_to_script(state.open_script, std::move(step), times, nth);
}

void clear_faults() {
    Driver& state = driver();
    const auto lock = locked(state);
    state.scripts.clear();
    state.open_script = Script{};
    std::fill(std::begin(state.refused_layout), std::end(state.refused_layout), 0);
}

std::vector<Request> requests() {
    Driver& state = driver();
    const auto lock = locked(state);
    return state.requests.entries();
}

void clear_requests() {
    Driver& state = driver();
    const auto lock = locked(state);
    state.requests.clear();
}

void set_request_recording(bool on) {
    Driver& state = driver();
    const auto lock = locked(state);
    state.recording = on;
}

std::vector<OpenRecord> opens() {
    Driver& state = driver();
    const auto lock = locked(state);
    return state.opens.entries();
}

std::vector<CloseRecord> closes() {
    Driver& state = driver();
    const auto lock = locked(state);
    return state.closes.entries();
}

DroppedRecords dropped_records() {
    Driver& state = driver();
    const auto lock = locked(state);
    return DroppedRecords{state.requests.dropped(), state.opens.dropped(), state.closes.dropped()};
}

std::size_t open_driver_handles() {
    Driver& state = driver();
    const auto lock = locked(state);
    return state.handles.size();
}

} // namespace quarrow::driver_double
