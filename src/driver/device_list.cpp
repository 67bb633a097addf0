#include "driver/device_list.hpp"

#include <cstring>

namespace quarrow::driver {

std::vector<std::uint8_t> device_list_buffer() {
    return std::vector<std::uint8_t>(device_list_bytes);
}

std::optional<std::vector<DeviceRecord>> parse_device_list(const std::vector<std::uint8_t>& reply,
                                                           DWORD returned) {
    if (returned < sizeof(SnapshotHeader) || returned > reply.size()) {
        return std::nullopt;
    }
    SnapshotHeader header{};
    std::memcpy(&header, reply.data(), sizeof header);
    if (header.interface_version != interface_version || header.record_count > max_device_records ||
        returned != sizeof header + std::size_t{header.record_count} * sizeof(DeviceRecord)) {
        return std::nullopt;
    }
    std::vector<DeviceRecord> records(header.record_count);
    if (!records.empty()) {
        std::memcpy(records.data(), reply.data() + sizeof header, records.size() * sizeof(DeviceRecord));
    }
    return records;
}

} // namespace quarrow::driver
