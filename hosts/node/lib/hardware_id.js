'use strict';
const { invalidArgument } = require('./errors');

// The parts of a hardware ID that stay the same across reboots and replugs, such as
// "HID\VID_046D&PID_C31C&REV_4900&MI_00&Col01".

function hexPart(text, pattern) {
    const match = pattern.exec(text);
    return match ? match[1].toUpperCase() : null;
}

function parseHardwareId(hardwareId) {
    const text = hardwareId ?? '';
    const interfaceText = hexPart(text, /(?:^|[\\&])MI_([0-9A-Fa-f]{2})(?=$|[&\\])/i);
    const collectionText = hexPart(text, /(?:^|[\\&])Col([0-9A-Fa-f]{2})(?=$|[&\\])/i);
    return {
        vid: hexPart(text, /(?:^|[\\&])VID_([0-9A-Fa-f]{4})(?=$|[&\\])/i),
        pid: hexPart(text, /(?:^|[\\&])PID_([0-9A-Fa-f]{4})(?=$|[&\\])/i),
        revision: hexPart(text, /(?:^|[\\&])REV_([0-9A-Fa-f]{4})(?=$|[&\\])/i),
        interface: interfaceText === null ? null : parseInt(interfaceText, 16),
        collection: collectionText === null ? null : parseInt(collectionText, 16),
    };
}

// A VID or PID given as a number (0x046d) or a hex text ("046D", "0x046d") in the form devices() uses.
function normalizeHex(value, name) {
    if (typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 0xffff) {
        return value.toString(16).toUpperCase().padStart(4, '0');
    }
    if (typeof value === 'string' && /^(0x)?[0-9a-f]{1,4}$/i.test(value)) {
        return value.replace(/^0x/i, '').toUpperCase().padStart(4, '0');
    }
    throw invalidArgument(`${name} must be a 16-bit number or a hex text, not ${JSON.stringify(value)}`);
}

module.exports = { parseHardwareId, normalizeHex };
