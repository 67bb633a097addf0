#include "capture/delivery.hpp"

namespace quarrow::capture {
namespace {

Result<driver::SendResult> send_once(driver::DriverContext& context,
                                     const driver::KeyboardInputRecord* records, std::size_t count) {
    return driver::send_keyboard_input(context, records, count);
}

Result<driver::SendResult> send_once(driver::DriverContext& context, const driver::MouseInputRecord* records,
                                     std::size_t count) {
    return driver::send_mouse_input(context, records, count);
}

template <typename Record>
Result<driver::SendResult> send_again(driver::DriverContext& context, const Record* records,
                                      std::size_t count) {
    driver::SendResult total{0, ERROR_SUCCESS};
    for (unsigned attempt = 0; attempt < send_attempts && total.sent < count; ++attempt) {
        Result<driver::SendResult> sent = send_once(context, records + total.sent, count - total.sent);
        if (sent.failed()) {
            return std::move(sent.failure());
        }
        total.sent += sent.value().sent;
        total.error = sent.value().error;
        total.counted = sent.value().counted;
        if (total.error == ERROR_SUCCESS || !total.counted) {
            break;
        }
    }
    return total;
}

} // namespace

Result<driver::SendResult> send_retrying(driver::DriverContext& context,
                                         const driver::KeyboardInputRecord* records, std::size_t count) {
    return send_again(context, records, count);
}

Result<driver::SendResult> send_retrying(driver::DriverContext& context,
                                         const driver::MouseInputRecord* records, std::size_t count) {
    return send_again(context, records, count);
}

} // namespace quarrow::capture
