'use strict';
// The split of device numbers between keyboards and mice, at the edges where it turns.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { isDevice, isOfKind, kindOf, firstDevices } = require('../lib/device_numbers');

test('each device number is a keyboard or a mouse, at the edges of the split', () => {
    // number, isDevice, isOfKind keyboard, isOfKind mouse
    const cases = [
        [0, false, false, false],
        [1, true, true, false],
        [10, true, true, false],
        [11, true, false, true],
        [20, true, false, true],
        [21, false, false, false],
    ];
    for (const [number, device, keyboard, mouse] of cases) {
        assert.equal(isDevice(number), device, `isDevice(${number})`);
        assert.equal(isOfKind(number, 'keyboard'), keyboard, `keyboard ${number}`);
        assert.equal(isOfKind(number, 'mouse'), mouse, `mouse ${number}`);
    }
    assert.deepEqual([1, 10, 11, 20].map(kindOf), ['keyboard', 'keyboard', 'mouse', 'mouse']);
    for (const value of [1.5, '1', null, undefined]) {
        assert.equal(isDevice(value), false, String(value));
    }
});

test('the first keyboard and mouse of a list, in its order, else 1 and 11', () => {
    const cases = [
        [[], { keyboard: 1, mouse: 11 }],
        [[{ device: 12 }, { device: 3 }, { device: 11 }, { device: 2 }], { keyboard: 3, mouse: 12 }],
        [[{ device: 10 }], { keyboard: 10, mouse: 11 }],
        [[{ device: 20 }], { keyboard: 1, mouse: 20 }],
    ];
    for (const [devices, first] of cases) {
        assert.deepEqual(firstDevices(devices), first, JSON.stringify(devices));
    }
});
