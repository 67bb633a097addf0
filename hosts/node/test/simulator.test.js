'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { quarrow, openMachine, simulatedMachineOnly } = require('./machine');

let session;
before(async () => {
    session = await openMachine();
});
after(async () => {
    await session.close();
});

test('every action has a method, and control reaches any action', async () => {
    const sim = session.simulator;
    assert.ok(sim instanceof quarrow.Simulator);
    for (const name of [
        'reset',
        'addDevice',
        'removeDevice',
        'input',
        'settle',
        'systemInput',
        'driver',
        'admin',
        'fault',
        'timeScale',
        'driverFault',
        'driverReply',
        'driverSend',
        'pnpDevice',
        'pnpDevices',
        'classFilters',
        'driverPackage',
        'installations',
        'restartMark',
        'restartWindows',
    ]) {
        assert.equal(typeof sim[name], 'function', name);
    }
    // Each method reaches its own action: those that read back answer their own result.
    // The testing DLL on Windows has the driver's actions only; the rest of its machine is the real one.
    if (process.platform !== 'win32') {
        assert.deepEqual(await sim.restartMark(), { present: false, value: null });
        assert.deepEqual(await sim.installations(), { installations: [] });
    }
    assert.deepEqual(await sim.control('settle', { timeout: 10 }), { settled: true });
    await assert.rejects(sim.control('no_such_action'), { code: 50, message: 'Unknown action' });
    await assert.rejects(sim.addDevice({ family: 3, source_id: 1, instance_key: 1 }), { code: 87 });
});

test('the driver can be removed and restored', async () => {
    const sim = session.simulator;
    await sim.driver({ installed: false });
    assert.equal(await session.installed(), false);
    assert.equal((await session.lastError()).code, 2);
    await sim.driver({ installed: true });
    assert.equal(await session.installed(), true);
});

test('input with nobody capturing reaches the system', async () => {
    const sim = session.simulator;
    await sim.systemInput();
    await sim.tap(101, 30);
    const { records } = await sim.systemInput();
    assert.deepEqual(
        records.map((r) => [r.source_id, r.keyboard.code, r.keyboard.state]),
        [
            [101, 30, 0],
            [101, 30, 1],
        ],
    );
    assert.deepEqual((await sim.systemInput()).records, []);
});

test(
    'a script builds HID devices and the driver store, and initialize associates them',
    { skip: simulatedMachineOnly },
    async () => {
        const sim = session.simulator;
        await sim.reset();
        const { devnode } = await sim.pnpDevice({
            class: 'keyboard',
            instance_id: 'HID\\VID_1209&PID_0001&MI_00\\7&2A8D3C1&0&0001',
            hardware_ids: ['HID\\VID_1209&PID_0001&MI_00'],
            service: 'kbdhid',
            hid: {},
        });
        await sim.driverPackage({ class: 'keyboard', need_restart: true });
        await assert.rejects(session.initialize(), { code: 3010 });
        const [device] = (await sim.pnpDevices()).devices;
        assert.equal(device.devnode, devnode);
        assert.equal(device.service, 'QuarrowKeyboardMouse');
        assert.deepEqual(
            (await sim.installations()).installations.map((i) => i.devnode),
            [devnode],
        );
        assert.deepEqual(await sim.restartMark(), { present: true, value: 1 });
        await sim.restartWindows();
        await session.initialize();
        await session.closeContext();
        await assert.rejects(sim.driverFault({ request: 'no_such_request', error: 5 }), { code: 87 });
        await sim.reset();
    },
);
