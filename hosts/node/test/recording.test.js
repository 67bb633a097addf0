'use strict';
// The recording format: what the recorder writes is what the reader reads, and a damaged file is refused
// at its line.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const {
    readRecording,
    headerLine,
    strokeLine,
    deviceLine,
    focusLine,
    simulationInput,
    VERSION,
} = require('../lib/recording');

const DEVICES = [
    { device: 1, hardware_id: 'HID\\VID_046D&PID_C31C' },
    { device: 11, hardware_id: '' },
];

test('the lines the recorder writes read back as its devices and strokes', () => {
    const text = [
        headerLine(DEVICES),
        strokeLine(0, 1, { code: 58 }),
        strokeLine(1500, 11, { state: 1, x: -2 }),
        deviceLine(1600, { device: 3, hardware_id: 'HID\\VID_1209&PID_0001' }),
        strokeLine(1600, 3, { code: 30, state: 1 }),
        '',
    ].join('\n');
    const header = JSON.parse(text.split('\n')[0]);
    assert.deepEqual(header, {
        format: 'quarrow-recording',
        version: VERSION,
        clock: 'host',
        devices: [
            { device: 1, kind: 'keyboard', hardware_id: 'HID\\VID_046D&PID_C31C' },
            { device: 11, kind: 'mouse', hardware_id: '' },
        ],
    });
    const recording = readRecording(text, 'r.jsonl');
    assert.deepEqual(recording.devices, [
        ...DEVICES.slice(0, 1),
        { device: 3, hardware_id: 'HID\\VID_1209&PID_0001' },
        DEVICES[1],
    ]);
    assert.deepEqual(recording.strokes, [
        { time: 0, device: 1, keyboard: { code: 58, state: 0, information: 0 } },
        { time: 1500, device: 11, mouse: { state: 1, flags: 0, rolling: 0, x: -2, y: 0, information: 0 } },
        { time: 1600, device: 3, keyboard: { code: 30, state: 1, information: 0 } },
    ]);
    // Windows line ends read the same.
    assert.deepEqual(readRecording(text.replace(/\n/g, '\r\n')).strokes, recording.strokes);
});

test('a damaged recording is refused at its line, saying what it expected', () => {
    const header = headerLine(DEVICES);
    const cases = [
        ['', 1, /an empty file/],
        ['{"format":"other"}', 1, /expected the header of a recording/],
        [
            '{"format":"quarrow-recording","version":3,"devices":[]}',
            1,
            /a recording of version 3; this package reads versions 1 and 2/,
        ],
        [`${header}\n{"time":0,"focus":{"exe":5}}`, 2, /a focus has texts \(or null\)/],
        [`${header}\n{"time":0,"focus":"wt.exe"}`, 2, /"focus" is null \(no window in front\) or/],
        [`${header}\n{"time":0,"focus":null,"device":1}`, 2, /a focus line is \{"time","focus"\}/],
        // Version 1 has no focus lines.
        [
            '{"format":"quarrow-recording","version":1,"devices":[]}\n{"time":0,"focus":null}',
            2,
            /device undefined is not among the recorded devices/,
        ],
        ['{"format":"quarrow-recording","version":1}', 1, /"devices" is the array/],
        [
            '{"format":"quarrow-recording","version":1,"devices":[{"device":1,"kind":"mouse","hardware_id":""}]}',
            1,
            /device 1 is a keyboard, not "mouse"/,
        ],
        [`${header}\nnot json`, 2, /not a JSON line/],
        [`${header}\n[1]`, 2, /a JSON object on each line/],
        [
            `${header}\n${strokeLine(5, 1, {})}\n${strokeLine(4, 1, {})}`,
            3,
            /never less than the line before \(5\)/,
        ],
        [`${header}\n{"time":1.5,"device":1,"keyboard":{}}`, 2, /whole microseconds/],
        [`${header}\n${strokeLine(0, 2, {})}`, 2, /device 2 is not among the recorded devices/],
        [
            `${header}\n{"time":0,"device":1,"mouse":{}}`,
            2,
            /a stroke line is \{"time","device","keyboard"\} for device 1/,
        ],
        [
            `${header}\n{"time":0,"device":1,"keyboard":{"code":"A"}}`,
            2,
            /integer fields code, state, information; not "code"/,
        ],
        [`${header}\n{"time":0,"device":11,"mouse":{"wheel":1}}`, 2, /not "wheel"/],
        [
            `${header}\n{"time":0,"device":25,"kind":"mouse","hardware_id":""}`,
            2,
            /"device" is a device number/,
        ],
    ];
    for (const [text, line, message] of cases) {
        assert.throws(() => readRecording(text, 'r.jsonl'), { name: 'RecordingError', line, message }, text);
    }
});

test('changes of the window in front read back in their place among the strokes', () => {
    const terminal = { exe: 'wt.exe', path: 'C:\\wt.exe', class: 'CASCADIA', title: 'pwsh' };
    const text = [
        headerLine(DEVICES),
        focusLine(0, null),
        strokeLine(0, 1, { code: 29 }),
        focusLine(1200, terminal),
        strokeLine(1700, 1, { code: 29, state: 1 }),
        focusLine(1800, { exe: null, path: null, class: 'Secure', title: '' }),
    ].join('\n');
    const recording = readRecording(text);
    assert.deepEqual(recording.focus, [
        { time: 0, focus: null, before: 0 },
        { time: 1200, focus: terminal, before: 1 },
        { time: 1800, focus: { exe: null, path: null, class: 'Secure', title: '' }, before: 2 },
    ]);
    assert.deepEqual(
        simulationInput(recording.strokes, recording.focus).map((entry) => Object.keys(entry).join()),
        ['time,focus', 'time,device,keyboard', 'time,focus', 'time,device,keyboard', 'time,focus'],
    );
    assert.deepEqual(simulationInput(recording.strokes, recording.focus)[2], { time: 1, focus: terminal });
    // A recording of version 1 reads as before, without changes of focus.
    const old = [
        '{"format":"quarrow-recording","version":1,"clock":"host","devices":[{"device":1,"kind":"keyboard","hardware_id":""}]}',
        strokeLine(0, 1, { code: 58 }),
    ].join('\n');
    assert.deepEqual(readRecording(old).focus, []);
    assert.equal(readRecording(old).strokes.length, 1);
});

test('strokes become the input of a simulation in milliseconds, rounded', () => {
    const strokes = [
        { time: 0, device: 1, keyboard: { code: 1, state: 0, information: 0 } },
        { time: 1499, device: 1, keyboard: { code: 1, state: 1, information: 0 } },
        { time: 1500, device: 11, mouse: { state: 1, flags: 0, rolling: 0, x: 0, y: 0, information: 0 } },
    ];
    assert.deepEqual(
        simulationInput(strokes).map(({ time, device }) => [time, device]),
        [
            [0, 1],
            [1, 1],
            [2, 11],
        ],
    );
    assert.deepEqual(simulationInput(strokes)[2].mouse, strokes[2].mouse);
});
