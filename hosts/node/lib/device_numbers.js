'use strict';
// Device numbers: 1 to 10 are keyboards, 11 to 20 mice, as the library gives them out.

const KINDS = Object.freeze(['keyboard', 'mouse']);
const LAST_KEYBOARD = 10;
const LAST_DEVICE = 20;
const DEVICE_NUMBERS = Object.freeze(Array.from({ length: LAST_DEVICE }, (_, index) => index + 1));

function isDevice(device) {
    return Number.isInteger(device) && device >= 1 && device <= LAST_DEVICE;
}

// "keyboard" or "mouse" for a device number.
/** @returns {'keyboard' | 'mouse'} */
function kindOf(device) {
    return device <= LAST_KEYBOARD ? 'keyboard' : 'mouse';
}

module.exports = { KINDS, DEVICE_NUMBERS, isDevice, kindOf };
