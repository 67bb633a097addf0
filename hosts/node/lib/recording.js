'use strict';
// Recordings of input: JSON lines, a header first and then one line per stroke (docs/recording.md).
//
//   {"format":"quarrow-recording","version":1,"clock":"host","devices":[{"device":1,"kind":"keyboard","hardware_id":"HID\\VID_046D&PID_C31C"}]}
//   {"time":0,"device":1,"keyboard":{"code":58,"information":0,"state":0}}
//   {"time":182311,"device":1,"keyboard":{"code":58,"information":0,"state":1}}
//   {"time":250004,"device":12,"kind":"mouse","hardware_id":"HID\\VID_046D&PID_C077"}   a device that came later
//   {"time":260000,"focus":{"exe":"wt.exe","path":"C:\\...\\wt.exe","class":"...","title":"..."}}   another window in front
//
// Version 2 added the focus lines; a version 1 recording (no focus lines) reads as before.
// "time" is whole microseconds from the start of the recording, never decreasing. "clock" says whose
// clock stamped the strokes: "host", when the recording program received them.
const { isDevice, kindOf } = require('./device_numbers');
const { keyboardStroke, mouseStroke } = require('./timeline');

const FORMAT = 'quarrow-recording';
const VERSION = 2;
// The versions this package reads.
const VERSIONS = [1, 2];

class RecordingError extends Error {
    constructor(file, line, message) {
        super(`${file}:${line}: ${message}`);
        this.name = 'RecordingError';
        this.file = file;
        this.line = line;
        this.fault = message;
    }
}

// The header line: the devices as [{device, hardware_id}] (their kind follows from the number).
function headerLine(devices, { clock = 'host' } = {}) {
    return JSON.stringify({
        format: FORMAT,
        version: VERSION,
        clock,
        devices: devices.map(({ device, hardware_id }) => ({ device, kind: kindOf(device), hardware_id })),
    });
}

// The line of a stroke of a device at a time in microseconds.
function strokeLine(time, device, stroke) {
    const kind = kindOf(device);
    return JSON.stringify({
        time,
        device,
        [kind]: kind === 'keyboard' ? keyboardStroke(stroke) : mouseStroke(stroke),
    });
}

// The line of a change of the window in front ({exe, path, class, title} or null for none).
function focusLine(time, focus) {
    return JSON.stringify({ time, focus });
}

// The line of a device seen for the first time after the header was written.
function deviceLine(time, { device, hardware_id }) {
    return JSON.stringify({ time, device, kind: kindOf(device), hardware_id });
}

function checkDevice(entry, fail) {
    if (!isDevice(entry.device)) {
        fail(
            `"device" is a device number, 1..10 keyboards, 11..20 mice, not ${JSON.stringify(entry.device)}`,
        );
    }
    if (entry.kind !== kindOf(entry.device)) {
        fail(`device ${entry.device} is a ${kindOf(entry.device)}, not ${JSON.stringify(entry.kind)}`);
    }
    if (typeof entry.hardware_id !== 'string') {
        fail('"hardware_id" is a text');
    }
    return { device: entry.device, hardware_id: entry.hardware_id };
}

function checkStroke(stroke, kind, fail) {
    if (stroke === null || typeof stroke !== 'object' || Array.isArray(stroke)) {
        fail(`"${kind}" is a stroke object`);
    }
    const fields =
        kind === 'keyboard'
            ? ['code', 'state', 'information']
            : ['state', 'flags', 'rolling', 'x', 'y', 'information'];
    for (const [field, value] of Object.entries(stroke)) {
        if (!fields.includes(field) || !Number.isInteger(value)) {
            fail(
                `a ${kind} stroke has integer fields ${fields.join(', ')}; not "${field}": ${JSON.stringify(value)}`,
            );
        }
    }
    return kind === 'keyboard' ? keyboardStroke(stroke) : mouseStroke(stroke);
}

// Reads a recording's text: {header, devices: [{device, hardware_id}], strokes: [{time, device,
// keyboard | mouse}], focus: [{time, focus, before}]}, devices that came later included; `before` is the
// number of strokes that came before the change of focus. Throws a RecordingError with the line of a
// fault.
function readRecording(text, file = '<recording>') {
    const lines = text.split(/\r?\n/);
    let header = null;
    const devices = new Map();
    const strokes = [];
    const focus = [];
    let time = 0;
    lines.forEach((line, index) => {
        const number = index + 1;
        const fail = (message) => {
            throw new RecordingError(file, number, message);
        };
        if (line.trim() === '') {
            return;
        }
        let entry;
        try {
            entry = JSON.parse(line);
        } catch (error) {
            fail(`not a JSON line: ${error.message}`);
        }
        if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) {
            fail('expected a JSON object on each line');
        }
        if (header === null) {
            if (entry.format !== FORMAT) {
                fail(`expected the header of a recording, {"format":"${FORMAT}","version":${VERSION},...}`);
            }
            if (!VERSIONS.includes(entry.version)) {
                fail(
                    `a recording of version ${JSON.stringify(entry.version)}; this package reads versions ${VERSIONS.join(' and ')}`,
                );
            }
            if (!Array.isArray(entry.devices)) {
                fail('"devices" is the array of the recorded devices');
            }
            for (const device of entry.devices) {
                const checked = checkDevice(device ?? {}, fail);
                devices.set(checked.device, checked);
            }
            header = entry;
            return;
        }
        if (!Number.isInteger(entry.time) || entry.time < time) {
            fail(`"time" is whole microseconds from the start, never less than the line before (${time})`);
        }
        time = entry.time;
        if (Object.prototype.hasOwnProperty.call(entry, 'focus') && header.version >= 2) {
            if (Object.keys(entry).length !== 2) {
                fail('a focus line is {"time","focus"}');
            }
            focus.push({ time, focus: checkFocus(entry.focus, fail), before: strokes.length });
            return;
        }
        if (entry.hardware_id !== undefined) {
            const checked = checkDevice(entry, fail);
            devices.set(checked.device, checked);
            return;
        }
        if (!devices.has(entry.device)) {
            fail(`device ${JSON.stringify(entry.device)} is not among the recorded devices`);
        }
        const kind = kindOf(entry.device);
        if (entry[kind] === undefined || Object.keys(entry).length !== 3) {
            fail(`a stroke line is {"time","device","${kind}"} for device ${entry.device}`);
        }
        strokes.push({ time, device: entry.device, [kind]: checkStroke(entry[kind], kind, fail) });
    });
    if (header === null) {
        throw new RecordingError(file, 1, 'an empty file: a recording starts with its header');
    }
    return { header, devices: [...devices.values()].sort((a, b) => a.device - b.device), strokes, focus };
}

const FOCUS_MEMBERS = ['exe', 'path', 'class', 'title'];

function checkFocus(value, fail) {
    if (value === null) {
        return null;
    }
    if (typeof value !== 'object' || Array.isArray(value)) {
        fail('"focus" is null (no window in front) or {"exe","path","class","title"}');
    }
    for (const [member, text] of Object.entries(value)) {
        if (!FOCUS_MEMBERS.includes(member) || (text !== null && typeof text !== 'string')) {
            fail(`a focus has texts (or null) "exe", "path", "class" and "title"; not "${member}"`);
        }
    }
    return value;
}

// A recording's strokes and changes of focus as one list in the recording's order: each entry is a
// stroke {time, device, keyboard | mouse} or {time, focus}.
function inOrder(strokes, focus = []) {
    const entries = [];
    let next = 0;
    strokes.forEach((stroke, index) => {
        while (next < focus.length && focus[next].before <= index) {
            entries.push({ time: focus[next].time, focus: focus[next].focus });
            next += 1;
        }
        entries.push(stroke);
    });
    for (; next < focus.length; next++) {
        entries.push({ time: focus[next].time, focus: focus[next].focus });
    }
    return entries;
}

// A recording's strokes (and its changes of the window in front) as the input of a rules simulation,
// whose times are milliseconds (rounded).
function simulationInput(strokes, focus = []) {
    return inOrder(strokes, focus).map(({ time, device, keyboard, mouse, focus: front }) => {
        const entry = { time: Math.round(time / 1000) };
        if (front !== undefined) {
            entry.focus = front;
        } else if (keyboard !== undefined) {
            entry.device = device;
            entry.keyboard = keyboard;
        } else {
            entry.device = device;
            entry.mouse = mouse;
        }
        return entry;
    });
}

module.exports = {
    readRecording,
    headerLine,
    strokeLine,
    deviceLine,
    focusLine,
    simulationInput,
    inOrder,
    RecordingError,
    FORMAT,
    VERSION,
};
