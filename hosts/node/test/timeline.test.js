'use strict';
// Timelines as a person writes them, and events written back the same way.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { parseTimeline, timelineText, eventText, simulatedEvent } = require('../lib/timeline');
const { lineDiff } = require('../lib/line_diff');

const key = (code, state = 0) => ({ code, state, information: 0 });
const mouse = (fields) => ({ state: 0, flags: 0, rolling: 0, x: 0, y: 0, information: 0, ...fields });

test('each kind of entry becomes its strokes, at the time the entries before it reached', () => {
    const cases = [
        [
            'a press and a release',
            ['CapsLock down', '50ms', 'CapsLock up'],
            [
                [0, 1, { keyboard: key(58) }],
                [50, 1, { keyboard: key(58, 1) }],
            ],
        ],
        [
            'a name alone is a tap; names ignore case; aliases',
            ['esc', 'a TAP'],
            [
                [0, 1, { keyboard: key(1) }],
                [0, 1, { keyboard: key(1, 1) }],
                [0, 1, { keyboard: key(30) }],
                [0, 1, { keyboard: key(30, 1) }],
            ],
        ],
        [
            'E0 keys by name and as SC with 0x100',
            ['ArrowUp down', 'SC148 up', 'sc03a down'],
            [
                [0, 1, { keyboard: key(72, 2) }],
                [0, 1, { keyboard: key(72, 3) }],
                [0, 1, { keyboard: key(58) }],
            ],
        ],
        [
            'a device number before the entry',
            ['2: F1 down', '11: MouseBack up', '12: WheelLeft'],
            [
                [0, 2, { keyboard: key(59) }],
                [0, 11, { mouse: mouse({ state: 0x80 }) }],
                [0, 12, { mouse: mouse({ state: 0x800, rolling: -120 }) }],
            ],
        ],
        [
            'mouse inputs go to the default mouse',
            ['MouseLeft', 'WheelUp', 'move -4,+7'],
            [
                [0, 11, { mouse: mouse({ state: 1 }) }],
                [0, 11, { mouse: mouse({ state: 2 }) }],
                [0, 11, { mouse: mouse({ state: 0x400, rolling: 120 }) }],
                [0, 11, { mouse: mouse({ x: -4, y: 7 }) }],
            ],
        ],
        [
            'seconds, and times that add up',
            ['1s', 'A down', '250ms', '5ms', 'A up'],
            [
                [1000, 1, { keyboard: key(30) }],
                [1255, 1, { keyboard: key(30, 1) }],
            ],
        ],
        [
            'stroke objects, with and without a time',
            [{ keyboard: { code: 30 } }, { device: 12, mouse: { x: 1 }, time: 40 }, 'B down'],
            [
                [0, 1, { keyboard: key(30) }],
                [40, 12, { mouse: mouse({ x: 1 }) }],
                [40, 1, { keyboard: key(48) }],
            ],
        ],
        ['host marks a stroke handed to the host', ['host F12 down'], [[0, 1, { keyboard: key(88) }, true]]],
    ];
    for (const [name, entries, expected] of cases) {
        const { events } = parseTimeline(entries);
        const wanted = expected.map(([time, device, stroke, host = false]) => ({
            time,
            device,
            host,
            ...stroke,
        }));
        assert.deepEqual(events, wanted, name);
    }
});

test('the default devices are given, the end is the last time, timed tells whether time passed', () => {
    const parsed = parseTimeline(['A', 'MouseRight down', '30ms'], { keyboard: 3, mouse: 14 });
    assert.deepEqual(
        parsed.events.map((event) => event.device),
        [3, 3, 14],
    );
    assert.equal(parsed.end, 30);
    assert.equal(parsed.timed, true);
    assert.equal(parseTimeline(['A', 'B']).timed, false);
    assert.equal(parseTimeline([]).end, 0);
});

test('an entry that cannot be read is refused with its number and why', () => {
    const cases = [
        [['A', 'Lefft down'], /^entry 2: unknown key "Lefft"$/],
        [['12: A'], /A is a keyboard key; device 12 is a mouse/],
        [['3: MouseLeft'], /MouseLeft is a mouse input; device 3 is a keyboard/],
        [['21: A'], /device 21 is neither a keyboard/],
        [['WheelUp down'], /one notch of a wheel: it has no down/],
        [['SC000'], /unknown key "SC000"/],
        [['SC200'], /unknown key "SC200"/],
        [[{ keyboard: { code: 1 }, mouse: {} }], /exactly one of "keyboard" and "mouse"/],
        [[{ keyboard: { code: 1, x: 2 } }], /a keyboard stroke has no field "x"/],
        [[{ keyboard: { code: 1.5 } }], /"code" is an integer/],
        [[{ device: 11, keyboard: {} }], /device 11 is not a keyboard/],
        [['50ms', { keyboard: {}, time: 10 }], /not before the entry before it \(50 ms\)/],
        [[{ keyboard: {}, when: 1 }], /unknown member "when"/],
        [[7], /^entry 1: expected a text/],
        ['A down', /a timeline is an array/],
    ];
    for (const [entries, message] of cases) {
        assert.throws(
            () => parseTimeline(entries),
            { name: 'TimelineError', message },
            JSON.stringify(entries),
        );
    }
});

test('events are written back in the words they are read in, and read again to the same events', () => {
    const entries = [
        'CapsLock down',
        '200ms',
        'ControlLeft down',
        '2: A down',
        'SC0FF up',
        'ArrowUp up',
        'MouseBack down',
        '12: WheelRight',
        'move 3,-1',
        'host F12 down',
        '5ms',
        '11: mouse {"state":5,"flags":0,"rolling":0,"x":0,"y":0,"information":0}',
    ];
    const events = parseTimeline(entries).events;
    assert.deepEqual(events[events.length - 1], {
        time: 205,
        device: 11,
        host: false,
        mouse: mouse({ state: 5 }),
    });
    const written = timelineText(events, { timed: true });
    assert.deepEqual(
        written,
        entries.map((entry) => entry.replace(/^11: mouse/, 'mouse')),
    );
    // Strokes no name says all of are written as JSON.
    assert.equal(
        eventText({ device: 1, keyboard: key(30, 4) }),
        'keyboard {"code":30,"state":4,"information":0}',
    );
    assert.equal(
        eventText({ device: 1, keyboard: { code: 30, state: 0, information: 9 } }),
        'keyboard {"code":30,"state":0,"information":9}',
    );
    assert.equal(
        eventText({ device: 11, mouse: mouse({ state: 0x400, rolling: 240 }) }),
        'mouse {"state":1024,"flags":0,"rolling":240,"x":0,"y":0,"information":0}',
    );
    // Devices other than the defaults carry their number; with defaults 0 every one does.
    assert.equal(eventText({ device: 1, keyboard: key(1) }, { keyboard: 0 }), '1: Escape down');
    assert.deepEqual(parseTimeline(written).events, events);
});

test('a simulation event reads as a timeline event; only "host" goes to the host', () => {
    const cases = [
        [
            { device: 1, time: 3, what: 'inject', keyboard: { code: 1, state: 0, information: 0 } },
            '3ms|Escape down',
        ],
        [{ device: 1, time: 0, what: 'pass', keyboard: { code: 30, state: 1, information: 0 } }, 'A up'],
        [
            { device: 2, time: 0, what: 'host', keyboard: { code: 59, state: 0, information: 0 } },
            '2: host F1 down',
        ],
        [{ device: 11, time: 0, what: 'inject', mouse: mouse({ state: 0x100 }) }, 'MouseForward down'],
    ];
    for (const [event, text] of cases) {
        assert.equal(timelineText([simulatedEvent(event)], { timed: true }).join('|'), text);
    }
});

test('a diff keeps the common lines and marks what is missing and what is extra', () => {
    const cases = [
        [
            ['a', 'b', 'c'],
            ['a', 'b', 'c'],
            ['  a', '  b', '  c'],
        ],
        [
            ['a', 'b', 'c'],
            ['a', 'x', 'c'],
            ['  a', '- b', '+ x', '  c'],
        ],
        [
            ['a', 'b'],
            ['a', 'b', 'c'],
            ['  a', '  b', '+ c'],
        ],
        [
            ['a', 'b', 'c'],
            ['b', 'c'],
            ['- a', '  b', '  c'],
        ],
        [[], ['a'], ['+ a']],
        [
            ['x', 'a'],
            ['a', 'x'],
            ['- x', '  a', '+ x'],
        ],
    ];
    for (const [expected, received, lines] of cases) {
        assert.deepEqual(lineDiff(expected, received), lines, `${expected} / ${received}`);
    }
});
