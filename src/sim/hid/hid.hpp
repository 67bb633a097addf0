#pragma once
// Control interface of the simulated machine's HID part: the HID interfaces of the device tree open
// through CreateFileW, answer the collection-information request and hand out preparsed data whose
// capabilities are those of the device's HidCollection (sim/setupapi/machine.hpp).

#include "sim/api/setupapi.hpp"

#include <cstddef>
#include <vector>

namespace sim::hid {

// Makes CreateFileW open HID interface paths; the Plug and Play part calls it once.
void register_provider();

// Forgets the records below; preparsed data still held stays valid.
void reset();

// Every CreateFileW of a HID interface path, with the access asked for, oldest first.
struct Open {
    DEVINST devnode = 0;
    DWORD desired_access = 0;
};
std::vector<Open> opens();

// Every request issued on a HID interface handle (I/O controls, and the collection-descriptor request
// with which HidD_GetPreparsedData reads the preparsed data), oldest first.
struct Request {
    DEVINST devnode = 0;
    DWORD code = 0;
};
std::vector<Request> requests();

// Preparsed data handed out and not yet freed.
std::size_t open_preparsed_count();

} // namespace sim::hid
