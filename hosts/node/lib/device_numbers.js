'use strict';
// Device numbers, as the library gives them out: 1 to 10 are keyboards, 11 to 20 mice.

const KINDS = Object.freeze(['keyboard', 'mouse']);
const NUMBERS = Object.freeze({
    keyboard: Object.freeze({ first: 1, last: 10 }),
    mouse: Object.freeze({ first: 11, last: 20 }),
});
const { first: FIRST_NUMBER } = NUMBERS.keyboard;
const { last: LAST_NUMBER } = NUMBERS.mouse;
const DEVICE_NUMBERS = Object.freeze(
    Array.from({ length: LAST_NUMBER - FIRST_NUMBER + 1 }, (_, index) => FIRST_NUMBER + index),
);

// The first number of each kind: the device that input naming no device goes to, unless told otherwise.
const FIRST_DEVICE = Object.freeze({ keyboard: NUMBERS.keyboard.first, mouse: NUMBERS.mouse.first });

function isDevice(device) {
    return Number.isInteger(device) && device >= FIRST_NUMBER && device <= LAST_NUMBER;
}

// Whether a number lies among the numbers of a kind; it takes any number, isDevice an integer only.
function isOfKind(device, kind) {
    return device >= NUMBERS[kind].first && device <= NUMBERS[kind].last;
}

// "keyboard" or "mouse" for a device number.
/** @returns {'keyboard' | 'mouse'} */
function kindOf(device) {
    return device <= NUMBERS.keyboard.last ? 'keyboard' : 'mouse';
}

// The first keyboard and the first mouse of a list of devices ({device}), by number; FIRST_DEVICE's
// for a kind that the list lacks.
function firstDevices(devices) {
    const first = (kind) =>
        devices.find(({ device }) => kindOf(device) === kind)?.device ?? FIRST_DEVICE[kind];
    return { keyboard: first('keyboard'), mouse: first('mouse') };
}

module.exports = { KINDS, DEVICE_NUMBERS, FIRST_DEVICE, isDevice, isOfKind, kindOf, firstDevices };
