'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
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
