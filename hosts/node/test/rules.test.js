'use strict';
// Rules through the session: set, read back and clear on the simulated machine (the capture thread
// applies them), and the simulation of a timeline.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { quarrow, until } = require('./machine');
const { resetMachine } = require('../lib/simulated_machine');

const TWIN = 'HID\\VID_046D&PID_C31C&REV_6400&MI_00';
const CAPS = 58;

// A machine with two identical keyboards (sources 101 and 102, devices 1 and 2) and a mouse.
async function twins(session) {
    const sim = session.simulator;
    await resetMachine(sim, [
        { family: 1, source_id: 101, instance_key: 1, hardware_id: TWIN },
        { family: 1, source_id: 102, instance_key: 2, hardware_id: TWIN },
        { family: 2, source_id: 201, instance_key: 3, hardware_id: 'HID\\VID_046D&PID_C077&MI_00' },
    ]);
    return sim;
}

// What the system received so far, as "source: code state" texts, taken once everything typed was read.
async function received(sim) {
    await sim.settle({ timeout: 2000 });
    const { records } = await sim.systemInput();
    return records.map(({ source_id, keyboard, mouse }) =>
        keyboard ? `${source_id}: ${keyboard.code} ${keyboard.state}` : `${source_id}: mouse ${mouse.state}`,
    );
}

const escapeOnSecond = { devices: [{ match: { device: 2 }, layers: { base: { CapsLock: 'Escape' } } }] };

test('rules set through the session remap one of two identical keyboards until they are cleared', async (t) => {
    const session = await quarrow.open();
    t.after(() => session.close());
    const sim = await twins(session);

    assert.deepEqual(await session.setRules(escapeOnSecond), { warnings: [] });
    await sim.tap(101, CAPS);
    await sim.tap(102, CAPS);
    assert.deepEqual(await received(sim), ['101: 58 0', '101: 58 1', '102: 1 0', '102: 1 1']);

    // Read back normalized: every action an object, defaults written out.
    const rules = await session.rules();
    assert.equal(rules.devices.length, 1);
    assert.deepEqual(rules.devices[0].match, { device: 2 });
    assert.deepEqual(rules.devices[0].layers.base.CapsLock, { key: 'Escape' });

    // A faulty document is refused whole, and the rules in effect stay.
    const faulty = { devices: [{ match: { device: 2 }, layers: { base: { CapsLock: 'Lefft' } } }] };
    await assert.rejects(session.setRules(faulty), {
        name: 'QuarrowError',
        code: 87,
        message: '/devices/0/layers/base/CapsLock: unknown key "Lefft"',
    });
    await sim.tap(102, CAPS);
    assert.deepEqual(await received(sim), ['102: 1 0', '102: 1 1']);

    // A section that no present device matches is a warning, not a fault.
    const { warnings } = await session.setRules({
        devices: [escapeOnSecond.devices[0], { match: { vid: 'FFFF' } }],
    });
    assert.deepEqual(warnings, ['/devices/1: no present device matches this section']);

    await session.clearRules();
    assert.equal(await session.rules(), null);
    await sim.tap(102, CAPS);
    assert.deepEqual(await received(sim), ['102: 58 0', '102: 58 1']);
    await assert.rejects(session.setRules('{"devices":[]}'), TypeError);
});

test('a key the rules hold down is released when the rules are cleared', async (t) => {
    const session = await quarrow.open();
    t.after(() => session.close());
    const sim = await twins(session);
    await session.setRules({
        devices: [
            {
                match: { kind: 'keyboard' },
                layers: { base: { CapsLock: { tap: 'Escape', hold: 'ControlLeft', timeout: 50 } } },
            },
        ],
    });
    await sim.input({ source_id: 101, keyboard: { code: CAPS } });
    // The hold comes at the timeout, with no further input.
    const seen = [];
    await until(async () => {
        seen.push(...(await received(sim)));
        return seen.includes('101: 29 0');
    }, 'Control held at the timeout');
    await session.clearRules();
    seen.push(...(await received(sim)));
    assert.deepEqual(seen, ['101: 29 0', '101: 29 1']);
});

test('a readable timeline runs through the simulation with its times', async (t) => {
    const session = await quarrow.open();
    t.after(() => session.close());
    const rules = {
        devices: [
            {
                match: { device: 1 },
                layers: { base: { CapsLock: { tap: 'Escape', hold: 'ControlLeft', timeout: 200 } } },
            },
        ],
    };
    const key = (code, state) => ({ code, state, information: 0 });

    const held = await session.simulateRules(rules, ['CapsLock down', '300ms', 'A', 'CapsLock up']);
    assert.deepEqual(held.events, [
        { device: 1, keyboard: key(29, 0), time: 200, what: 'inject' },
        { device: 1, keyboard: key(30, 0), time: 300, what: 'pass' },
        { device: 1, keyboard: key(30, 1), time: 300, what: 'pass' },
        { device: 1, keyboard: key(29, 1), time: 300, what: 'inject' },
    ]);
    // A timeline that ends with a time stops there; one that ends with a stroke runs the timers out.
    assert.deepEqual((await session.simulateRules(rules, ['CapsLock down', '150ms'])).events, []);
    assert.equal((await session.simulateRules(rules, ['CapsLock down'])).events[0].time, 200);
    assert.deepEqual((await session.simulateRules(rules, ['CapsLock down'], { until: 199 })).events, []);
    // Another device, and "release all".
    const released = await session.simulateRules(rules, [
        '2: CapsLock',
        'CapsLock down',
        '250ms',
        'release all',
        'CapsLock up',
    ]);
    assert.deepEqual(
        released.events.map(({ device, keyboard, time }) => [device, keyboard.code, keyboard.state, time]),
        [
            [2, 58, 0, 0],
            [2, 58, 1, 0],
            [1, 29, 0, 200],
            [1, 29, 1, 250],
        ],
    );
    // The devices present make a section that matches none of them a warning.
    const { warnings } = await session.simulateRules(rules, [], {
        devices: [{ device: 3, hardwareId: TWIN }],
    });
    assert.deepEqual(warnings, ['/rules/devices/0: no present device matches this section']);

    await assert.rejects(session.simulateRules({ devices: [{ layers: { base: { X: 'Lefft' } } }] }, []), {
        code: 87,
        message: '/rules/devices/0/layers/base/X: unknown key "Lefft"',
    });
    await assert.rejects(session.simulateRules(rules, ['Lefft down']), { name: 'TimelineError' });
    await assert.rejects(session.simulateRules(null, []), TypeError);
});
