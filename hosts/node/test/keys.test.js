'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { openMachine } = require('./machine');
const { keyName, keyCode, describeKey, parseHardwareId, KEY_E0 } = require('..');

test('key names in both directions', () => {
    const cases = [
        [58, 0, 'CapsLock'],
        [1, 0, 'Escape'],
        [30, 0, 'A'],
        [2, 0, '1'],
        [88, 0, 'F12'],
        [29, 0, 'ControlLeft'],
        [29, KEY_E0, 'ControlRight'],
        [72, 0, 'Numpad8'],
        [72, KEY_E0, 'ArrowUp'],
        [28, KEY_E0, 'NumpadEnter'],
        [91, KEY_E0, 'MetaLeft'],
    ];
    for (const [code, state, name] of cases) {
        assert.equal(keyName(code, state), name);
        assert.equal(keyName(code, state | 1), name, 'key-up has the same name');
        assert.deepEqual(keyCode(name), { code, extended: state !== 0 });
        assert.deepEqual(keyCode(name.toUpperCase()), { code, extended: state !== 0 });
    }
    assert.equal(keyName(200), null);
    assert.equal(keyCode('Hyper'), null);
    assert.equal(describeKey({ code: 58, state: 1 }), 'CapsLock up');
    assert.equal(describeKey({ code: 99, state: 0 }), 'key 99 down');
});

test('hardware ID parts', () => {
    const cases = [
        [
            'HID\\VID_046D&PID_C31C&REV_4900&MI_00&Col01',
            { vid: '046D', pid: 'C31C', revision: '4900', interface: 0, collection: 1 },
        ],
        [
            'HID\\vid_04d9&pid_1702&mi_0a',
            { vid: '04D9', pid: '1702', revision: null, interface: 10, collection: null },
        ],
        [
            'HID\\VID_046D&PID_C077',
            { vid: '046D', pid: 'C077', revision: null, interface: null, collection: null },
        ],
        ['QUARROW\\SOURCE_7', { vid: null, pid: null, revision: null, interface: null, collection: null }],
        ['', { vid: null, pid: null, revision: null, interface: null, collection: null }],
        // A part must stand alone between separators.
        [
            'HID\\XVID_1234&PID_12345',
            { vid: null, pid: null, revision: null, interface: null, collection: null },
        ],
    ];
    for (const [text, parts] of cases) {
        assert.deepEqual(parseHardwareId(text), parts, text);
    }
});

// The library's table (key_names.json, which the library's own test compares with its source) is the
// package's: every name and alias in both directions, the mouse inputs, and the library agreeing on each.
test('the key names are those of the library', async (t) => {
    const table = require('../lib/key_names.json');
    const { mouseInput } = require('../lib/keys');
    assert.equal(table.keys.length, 144);
    for (const { code, extended, name } of table.keys) {
        assert.deepEqual(keyCode(name), { code, extended }, name);
        assert.equal(keyName(code, extended ? KEY_E0 : 0), name);
    }
    for (const { code, extended, name } of table.aliases) {
        assert.deepEqual(keyCode(name.toLowerCase()), { code, extended }, name);
    }
    assert.deepEqual(keyCode('F13'), { code: 100, extended: false });
    assert.deepEqual(
        table.mouse_strokes.map((entry) => entry.name),
        table.mouse,
    );
    assert.deepEqual(mouseInput('mouseback'), { name: 'MouseBack', down: 0x40, up: 0x80 });
    assert.deepEqual(mouseInput('WheelLeft'), { name: 'WheelLeft', state: 0x800, rolling: -120 });

    // The library reads every name of the timeline as the package writes it.
    const session = await openMachine();
    t.after(() => session.close());
    const names = table.keys.map((entry) => entry.name);
    const { events } = await session.simulateRules(
        { devices: [] },
        names.map((name) => `${name} down`),
    );
    assert.deepEqual(
        events.map(({ keyboard }) => [keyboard.code, (keyboard.state & KEY_E0) !== 0]),
        table.keys.map(({ code, extended }) => [code, extended]),
    );
    const mouse = await session.simulateRules({ devices: [] }, table.mouse);
    assert.deepEqual(
        mouse.events.map(({ mouse: stroke }) => [stroke.state, stroke.rolling]),
        table.mouse_strokes.flatMap((entry) =>
            entry.down !== undefined
                ? [
                      [entry.down, 0],
                      [entry.up, 0],
                  ]
                : [[entry.state, entry.rolling]],
        ),
    );
    // A rule on F13 runs from a timeline that names it.
    const f13 = await session.simulateRules(
        { devices: [{ match: { device: 1 }, layers: { base: { F13: 'Escape' } } }] },
        ['F13 down'],
    );
    assert.deepEqual(
        f13.events.map((event) => describeKey(event.keyboard)),
        ['Escape down'],
    );
});
