'use strict';
// Recordings of input: JSON lines, a header first and then one line per stroke (docs/recording.md).
//
//   {"format":"quarrow-recording","version":1,"clock":"host","devices":[{"device":1,"kind":"keyboard","hardware_id":"HID\\VID_046D&PID_C31C"}]}
//   {"time":0,"device":1,"keyboard":{"code":58,"information":0,"state":0}}
//   {"time":182311,"device":1,"keyboard":{"code":58,"information":0,"state":1}}
//   {"time":250004,"device":12,"kind":"mouse","hardware_id":"HID\\VID_046D&PID_C077"}   a device that came later
//
// "time" is whole microseconds from the start of the recording, never decreasing. "clock" says whose
// clock stamped the strokes: "host", when the recording program received them.
const { isDevice, kindOf } = require('./device_numbers');
const { keyboardStroke, mouseStroke } = require('./timeline');

const FORMAT = 'quarrow-recording';
const VERSION = 1;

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
// keyboard | mouse}]}, devices that came later included. Throws a RecordingError with the line of a
// fault.
function readRecording(text, file = '<recording>') {
    const lines = text.split(/\r?\n/);
    let header = null;
    const devices = new Map();
    const strokes = [];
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
            if (entry.version !== VERSION) {
                fail(
                    `a recording of version ${JSON.stringify(entry.version)}; this package reads version ${VERSION}`,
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
    return { header, devices: [...devices.values()].sort((a, b) => a.device - b.device), strokes };
}

// A recording's strokes as the input of a rules simulation, whose times are milliseconds (rounded).
function simulationInput(strokes) {
    return strokes.map(({ time, device, keyboard, mouse }) => {
        const entry = { time: Math.round(time / 1000), device };
        if (keyboard !== undefined) {
            entry.keyboard = keyboard;
        } else {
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
    simulationInput,
    RecordingError,
    FORMAT,
    VERSION,
};
