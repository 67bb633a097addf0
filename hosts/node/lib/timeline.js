'use strict';
// Timelines of input written as a person reads them, and the events of a rules simulation written back
// the same way.
//
//     parseTimeline(['CapsLock down', '50ms', 'CapsLock up'])
//       -> { events: [{time: 0, device: 1, keyboard: {code: 58, state: 0, information: 0}}, {time: 50, ...}],
//            end: 50, timed: true }
//
// Each entry of a timeline is one of:
//   "50ms", "2s"               time passes (whole milliseconds)
//   "CapsLock down", "A up"    a key or mouse button pressed or released; "A" or "A tap" is both
//   "WheelUp", "WheelLeft"     one notch of a wheel
//   "move 5,-3"                mouse movement
//   "2: F1 down"               the same on device 2 (1..10 keyboards, 11..20 mice)
//   "host F13 down"            (in an expected output) a stroke handed to the host, not to the system
//   "release all"              (for a simulation) the rules release every key they hold
//   {"rules": {...}}           (for a simulation) the rules are replaced by this document
//   {"device": 2, "keyboard": {"code": 58}}   a stroke as the library writes it; "time" (ms) optional
//   "2: keyboard {"code": 58, "state": 4}"  the same as a text, as strokes without a name are written
// Key names are the package's (keyCode), any case, or "SC" and the scan code in hex plus 0x100 for the
// E0 prefix ("SC03A" is CapsLock, "SC148" ArrowUp). Without a device number a key goes to the default
// keyboard and a mouse input to the default mouse (devices 1 and 11 unless given).
const { keyCode, keyName, mouseInput, mouseInputs, KEY_UP, KEY_E0 } = require('./keys');
const { FIRST_DEVICE, isDevice, isOfKind } = require('./device_numbers');

// The mouse's buttons ({name, down, up}: the state bits of their press and release) and its wheels
// ({name, state, rolling}: the state bit and one notch), as the library's table names them.
const MOUSE_INPUTS = mouseInputs();
const BUTTONS = MOUSE_INPUTS.filter((input) => input.down !== undefined);
const WHEELS = MOUSE_INPUTS.filter((input) => input.rolling !== undefined);

const KEYBOARD_FIELDS = ['code', 'state', 'information'];
const MOUSE_FIELDS = ['state', 'flags', 'rolling', 'x', 'y', 'information'];

// A timeline the package cannot read: a refused argument, as every other (a TypeError with the code
// ERR_INVALID_ARG_VALUE), that names its entry: `index` counts from 0, null for the whole timeline.
class TimelineError extends TypeError {
    constructor(index, message) {
        super(index === null ? message : `entry ${index + 1}: ${message}`);
        this.name = 'TimelineError';
        this.code = 'ERR_INVALID_ARG_VALUE';
        this.index = index;
    }
}

function keyboardStroke(stroke = {}) {
    return { code: stroke.code ?? 0, state: stroke.state ?? 0, information: stroke.information ?? 0 };
}
function mouseStroke(stroke = {}) {
    return {
        state: stroke.state ?? 0,
        flags: stroke.flags ?? 0,
        rolling: stroke.rolling ?? 0,
        x: stroke.x ?? 0,
        y: stroke.y ?? 0,
        information: stroke.information ?? 0,
    };
}

// The key that a name or an "SC" text stands for: {code, extended}; null when none does.
function findKey(name) {
    const known = keyCode(name);
    if (known !== null) {
        return known;
    }
    const scan = /^sc([0-9a-f]{1,3})$/i.exec(name);
    if (scan === null) {
        return null;
    }
    const value = parseInt(scan[1], 16);
    const code = value & 0xff;
    return code === 0 || value > 0x1ff ? null : { code, extended: value > 0xff };
}

// The text of a key: its name, or "SC" and three hex digits when it has none.
function keyText(code, extended) {
    return (
        keyName(code, extended ? KEY_E0 : 0) ??
        `SC${((extended ? 0x100 : 0) + code).toString(16).toUpperCase().padStart(3, '0')}`
    );
}

const DURATION = /^(\d+)\s*(ms|s)$/i;
const LINE = /^(?:(\d+)\s*:\s*)?(host\s+)?(.+?)(?:\s+(down|up|tap))?$/i;
const MOVE = /^move\s+([+-]?\d+)\s*,\s*([+-]?\d+)$/i;
const WRITTEN = /^(?:(\d+)\s*:\s*)?(host\s+)?(keyboard|mouse)\s+(\{.*\})$/i;

// The strokes of one written event, with their device and whether they go to the host.
function parseLine(text, defaults, index) {
    const written = WRITTEN.exec(text.trim());
    if (written !== null) {
        let stroke;
        try {
            stroke = JSON.parse(written[4]);
        } catch {
            throw new TimelineError(index, `cannot read the stroke of ${JSON.stringify(text)}`);
        }
        const entry = { [written[3].toLowerCase()]: stroke, host: written[2] !== undefined };
        if (written[1] !== undefined) {
            entry.device = Number(written[1]);
        }
        return [parseStrokeObject(entry, defaults, index)];
    }
    const match = LINE.exec(text.trim());
    if (match === null) {
        throw new TimelineError(index, `cannot read ${JSON.stringify(text)}`);
    }
    const [, deviceText, hostWord, what, action] = match;
    const host = hostWord !== undefined;
    const explicit = deviceText === undefined ? null : Number(deviceText);
    if (explicit !== null && !isDevice(explicit)) {
        throw new TimelineError(
            index,
            `device ${explicit} is neither a keyboard (1..10) nor a mouse (11..20)`,
        );
    }
    const onMouse = (name) => {
        const device = explicit ?? defaults.mouse;
        if (!isOfKind(device, 'mouse')) {
            throw new TimelineError(index, `${name} is a mouse input; device ${device} is a keyboard`);
        }
        return device;
    };
    const move = MOVE.exec(what);
    if (move !== null && action === undefined) {
        const device = onMouse('move');
        return [{ device, host, mouse: mouseStroke({ x: Number(move[1]), y: Number(move[2]) }) }];
    }
    const name = what.toLowerCase();
    const input = mouseInput(name);
    const wheel = input?.rolling !== undefined ? input : undefined;
    if (wheel !== undefined) {
        if (action !== undefined) {
            throw new TimelineError(
                index,
                `${wheel.name} is one notch of a wheel: it has no ${action.toLowerCase()}`,
            );
        }
        return [
            {
                device: onMouse(wheel.name),
                host,
                mouse: mouseStroke({ state: wheel.state, rolling: wheel.rolling }),
            },
        ];
    }
    const phases =
        action === undefined || action.toLowerCase() === 'tap' ? ['down', 'up'] : [action.toLowerCase()];
    const button = input?.down !== undefined ? input : undefined;
    if (button !== undefined) {
        const device = onMouse(button.name);
        return phases.map((phase) => ({
            device,
            host,
            mouse: mouseStroke({ state: phase === 'down' ? button.down : button.up }),
        }));
    }
    const key = findKey(what);
    if (key === null) {
        throw new TimelineError(index, `unknown key ${JSON.stringify(what)}`);
    }
    const device = explicit ?? defaults.keyboard;
    if (!isOfKind(device, 'keyboard')) {
        throw new TimelineError(index, `${what} is a keyboard key; device ${device} is a mouse`);
    }
    const base = key.extended ? KEY_E0 : 0;
    return phases.map((phase) => ({
        device,
        host,
        keyboard: keyboardStroke({ code: key.code, state: base | (phase === 'up' ? KEY_UP : 0) }),
    }));
}

// A stroke written as the library writes it: {device?, keyboard | mouse, time?}.
function parseStrokeObject(entry, defaults, index) {
    const kinds = ['keyboard', 'mouse'].filter((kind) => entry[kind] !== undefined);
    if (kinds.length !== 1) {
        throw new TimelineError(index, 'a stroke object has exactly one of "keyboard" and "mouse"');
    }
    const kind = kinds[0];
    const stroke = entry[kind];
    const fields = kind === 'keyboard' ? KEYBOARD_FIELDS : MOUSE_FIELDS;
    if (stroke === null || typeof stroke !== 'object' || Array.isArray(stroke)) {
        throw new TimelineError(index, `"${kind}" is a stroke object`);
    }
    for (const [field, value] of Object.entries(stroke)) {
        if (!fields.includes(field)) {
            throw new TimelineError(index, `a ${kind} stroke has no field "${field}"`);
        }
        if (!Number.isInteger(value)) {
            throw new TimelineError(index, `the stroke's "${field}" is an integer`);
        }
    }
    for (const member of Object.keys(entry)) {
        if (!['device', 'keyboard', 'mouse', 'time', 'host'].includes(member)) {
            throw new TimelineError(index, `unknown member "${member}" of a stroke object`);
        }
    }
    const device = entry.device ?? (kind === 'keyboard' ? defaults.keyboard : defaults.mouse);
    if (!isOfKind(device, kind)) {
        throw new TimelineError(
            index,
            `device ${JSON.stringify(device)} is not a ${kind} (keyboards 1..10, mice 11..20)`,
        );
    }
    const event = { device, host: entry.host === true };
    event[kind] = kind === 'keyboard' ? keyboardStroke(stroke) : mouseStroke(stroke);
    return event;
}

// Reads a timeline: {events: [{time, device, keyboard | mouse, host} or {time, release_all: true} or
// {time, rules}], end, timed, trailing}. `end` is the time when the timeline ends (its last event or the
// time after it); `timed` tells whether any entry let time pass, `trailing` whether the last entry
// does. `defaults` names the devices of entries without a number: {keyboard: 1, mouse: 11}.
function parseTimeline(entries, defaults = {}) {
    if (!Array.isArray(entries)) {
        throw new TimelineError(null, 'a timeline is an array of entries');
    }
    const devices = {
        keyboard: defaults.keyboard ?? FIRST_DEVICE.keyboard,
        mouse: defaults.mouse ?? FIRST_DEVICE.mouse,
    };
    const events = [];
    let time = 0;
    let timed = false;
    let trailing = false;
    entries.forEach((entry, index) => {
        trailing = false;
        if (typeof entry === 'string') {
            const duration = DURATION.exec(entry.trim());
            if (duration !== null) {
                time += Number(duration[1]) * (duration[2].toLowerCase() === 's' ? 1000 : 1);
                timed = true;
                trailing = true;
                return;
            }
            if (/^release\s+all$/i.test(entry.trim())) {
                events.push({ time, release_all: true });
                return;
            }
            for (const event of parseLine(entry, devices, index)) {
                events.push({ time, ...event });
            }
            return;
        }
        if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) {
            throw new TimelineError(index, 'expected a text such as "A down" or "50ms", or a stroke object');
        }
        let event;
        if (entry.rules !== undefined) {
            if (Object.keys(entry).some((member) => member !== 'rules' && member !== 'time')) {
                throw new TimelineError(
                    index,
                    'a change of the rules is {"rules": document}, with "time" if need be',
                );
            }
            event = { rules: entry.rules };
        } else {
            event = parseStrokeObject(entry, devices, index);
        }
        if (entry.time !== undefined) {
            if (!Number.isInteger(entry.time) || entry.time < time) {
                throw new TimelineError(
                    index,
                    `"time" is whole milliseconds, not before the entry before it (${time} ms)`,
                );
            }
            timed = timed || entry.time !== time;
            time = entry.time;
        }
        events.push({ time, ...event });
    });
    return { events, end: time, timed, trailing };
}

// The text of one event's stroke, without its device: "CapsLock down", "WheelUp", "move 5,-3", or the
// stroke as JSON where no name says it all.
function strokeText(event) {
    if (event.keyboard !== undefined) {
        const { code, state, information } = keyboardStroke(event.keyboard);
        if (information === 0 && code >= 1 && code <= 0xff && (state & ~(KEY_UP | KEY_E0)) === 0) {
            return `${keyText(code, (state & KEY_E0) !== 0)} ${(state & KEY_UP) !== 0 ? 'up' : 'down'}`;
        }
        return `keyboard ${JSON.stringify({ code, state, information })}`;
    }
    const stroke = mouseStroke(event.mouse);
    const { state, flags, rolling, x, y, information } = stroke;
    if (flags === 0 && information === 0) {
        if (x === 0 && y === 0 && rolling === 0) {
            for (const { name, down, up } of BUTTONS) {
                if (state === down || state === up) {
                    return `${name} ${state === down ? 'down' : 'up'}`;
                }
            }
        }
        if (x === 0 && y === 0) {
            for (const { name, state: wheelState, rolling: notch } of WHEELS) {
                if (state === wheelState && rolling === notch) {
                    return name;
                }
            }
        }
        if (state === 0 && rolling === 0) {
            return `move ${x},${y}`;
        }
    }
    return `mouse ${JSON.stringify(stroke)}`;
}

// The text of an event: strokeText with "host " for a stroke handed to the host and the device's
// number where it is not the default of its family.
function eventText(event, defaults = {}) {
    if (event.release_all) {
        return 'release all';
    }
    if (event.rules !== undefined) {
        return JSON.stringify({ rules: event.rules });
    }
    const keyboard = event.keyboard !== undefined;
    const fallback = keyboard
        ? (defaults.keyboard ?? FIRST_DEVICE.keyboard)
        : (defaults.mouse ?? FIRST_DEVICE.mouse);
    const device = event.device === fallback ? '' : `${event.device}: `;
    return `${device}${event.host ? 'host ' : ''}${strokeText(event)}`;
}

// A list of events written back as a timeline; with `timed`, the time that passes between them is
// written as "50ms" entries, starting from time 0.
function timelineText(events, { defaults = {}, timed = false } = {}) {
    const lines = [];
    let time = 0;
    for (const event of events) {
        if (timed && event.time > time) {
            lines.push(`${event.time - time}ms`);
            time = event.time;
        }
        lines.push(eventText(event, defaults));
    }
    return lines;
}

// An event of a simulation's result ({device, time, what, keyboard | mouse}) as an event of a timeline:
// "what" only tells whether it goes to the host ("inject" and "pass" both reach the system).
function simulatedEvent({ device, time, what, keyboard, mouse }) {
    const event = { time, device, host: what === 'host' };
    if (keyboard !== undefined) {
        event.keyboard = keyboardStroke(keyboard);
    } else {
        event.mouse = mouseStroke(mouse);
    }
    return event;
}

module.exports = {
    parseTimeline,
    timelineText,
    eventText,
    strokeText,
    simulatedEvent,
    findKey,
    keyText,
    keyboardStroke,
    mouseStroke,
    TimelineError,
};
