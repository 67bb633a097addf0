'use strict';
// Loaded (node --require) before a code block of the documentation runs, as the user at the simulated
// machine: when the block starts a capture, this types CapsLock and A on keyboard 101 and CapsLock on
// keyboard 102, waits until the capture has drained, and prints on standard error one line "docs machine
// received: ..." with what reached the system. Then it ends the block as a user would: with SIGINT (or
// the signal that QUARROW_DOCS_SIGNAL names) when the block listens for it, else by closing the session.
// The block adds the devices it needs itself, as the READMEs show; a program that does not (the examples,
// written for a machine with its devices) runs with QUARROW_DOCS_DEVICES=1, and its session opens on a
// machine with two keyboards and a mouse (source ids 101, 102, 201; devices 1, 2 and 11).
const path = require('node:path');
const { createRequire } = require('node:module');

const quarrow = createRequire(path.join(process.cwd(), 'block.js'))('rezozaviveradadara');

const devices = [
    { family: 1, source_id: 101, instance_key: 1, hardware_id: 'HID\\VID_046D&PID_C31C&MI_00' },
    { family: 1, source_id: 102, instance_key: 2, hardware_id: 'HID\\VID_04D9&PID_1702&MI_00' },
    { family: 2, source_id: 201, instance_key: 3, hardware_id: 'HID\\VID_046D&PID_C077&MI_00' },
];

const { Session } = quarrow;
if (process.env.QUARROW_DOCS_DEVICES === '1') {
    const open = Session.open;
    Session.open = async function (options) {
        const session = await open.call(this, options);
        if (session.simulator !== null) {
            await session.simulator.reset();
            for (const device of devices) {
                await session.simulator.addDevice(device);
            }
        }
        return session;
    };
}

const startCapture = Session.prototype._startCapture;
Session.prototype._startCapture = async function (...args) {
    const capture = await startCapture.apply(this, args);
    if (this.simulator !== null) {
        setImmediate(() =>
            play(this, capture).catch((error) => process.stderr.write(`docs machine: ${error.stack}\n`)),
        );
    }
    return capture;
};

async function play(session, capture) {
    const sim = session.simulator;
    const { code: capsLock } = quarrow.keyCode('CapsLock');
    await sim.tap(101, capsLock);
    await sim.tap(101, quarrow.keyCode('A').code);
    await sim.tap(102, capsLock);
    await capture.drained();
    const { records } = await sim.systemInput();
    const received = records.map((record) =>
        record.keyboard
            ? `${record.source_id} ${quarrow.describeKey(record.keyboard)}`
            : `${record.source_id} mouse ${record.mouse.x},${record.mouse.y} buttons ${record.mouse.state}`,
    );
    process.stderr.write(`docs machine received: ${received.join(', ')}\n`);
    const signal = process.env.QUARROW_DOCS_SIGNAL || 'SIGINT';
    if (process.listenerCount(signal) > 0) {
        process.kill(process.pid, signal);
    } else {
        await session.close();
    }
}
