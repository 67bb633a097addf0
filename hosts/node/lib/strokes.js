'use strict';
// Strokes as the library reads them, checked here first so that a handler's answer of the wrong shape
// is refused with a clear error before it reaches the library; and the entries {"device":N,"stroke":{...}}
// in which strokes of several devices travel.

// Strokes that one send takes at most.
const MAX_SEND = 1024;

const u16 = [0, 0xffff];
const u32 = [0, 0xffffffff];
const fields = {
    keyboard: { code: u16, information: u32, state: u16 },
    mouse: {
        flags: u16,
        information: u32,
        rolling: [-0x8000, 0x7fff],
        state: u16,
        x: [-0x80000000, 0x7fffffff],
        y: [-0x80000000, 0x7fffffff],
    },
};

// Why `stroke` is not a stroke of `kind` ("keyboard" or "mouse"), or null when it is. Absent fields are 0.
function strokeProblem(kind, stroke) {
    if (stroke === null || typeof stroke !== 'object' || Array.isArray(stroke)) {
        return `a ${kind} stroke is an object, not ${describe(stroke)}`;
    }
    const allowed = fields[kind];
    for (const key of Object.keys(stroke).sort()) {
        const range = allowed[key];
        if (range === undefined) {
            return `a ${kind} stroke has no field ${JSON.stringify(key)} (its fields: ${Object.keys(allowed).join(', ')})`;
        }
        const value = stroke[key];
        if (!Number.isInteger(value) || value < range[0] || value > range[1]) {
            return `the ${key} of a ${kind} stroke is an integer ${range[0]}..${range[1]}, not ${describe(value)}`;
        }
    }
    return null;
}

function describe(value) {
    if (typeof value === 'string') {
        return JSON.stringify(value);
    }
    if (Array.isArray(value)) {
        return 'a list';
    }
    return String(value);
}

// The text of one entry.
function entryText(device, stroke) {
    return `{"device":${device},"stroke":${JSON.stringify(stroke)}}`;
}

module.exports = { MAX_SEND, strokeProblem, entryText };
