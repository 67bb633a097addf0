'use strict';
// Every test file runs on a simulated machine of its own: a fresh folder named by QUARROW_SIM_MACHINE
// before the library is loaded, removed when the process ends. The library comes from QUARROW_LIBRARY
// when it is set.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quarrow-node-'));
process.env.QUARROW_SIM_MACHINE = folder;
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));

const quarrow = require('..');
const { resetMachine } = require('../lib/simulated_machine');

// A session on a reset machine with two keyboards and a mouse: source ids 101, 102 and 201.
async function openMachine() {
    const session = await quarrow.open();
    await resetMachine(session.simulator, [
        { family: 1, source_id: 101, instance_key: 1, hardware_id: 'HID\\VID_046D&PID_C31C&MI_00' },
        { family: 1, source_id: 102, instance_key: 2, hardware_id: 'HID\\VID_04D9&PID_1702&MI_01&Col02' },
        { family: 2, source_id: 201, instance_key: 3, hardware_id: 'HID\\VID_046D&PID_C077&REV_7200' },
    ]);
    return session;
}

// Waits until the condition holds, polling; fails after `limit` ms so that a fault ends the test.
async function until(condition, what, limit = 5000) {
    const deadline = Date.now() + limit;
    while (!(await condition())) {
        if (Date.now() > deadline) {
            throw new Error(`Timed out waiting for ${what}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 2));
    }
}

// The testing DLL on Windows has the driver's control actions only: the rest of its machine (security,
// Plug and Play, the registry) is the real one. Tests of the simulated machine's other parts skip there.
const simulatedMachineOnly =
    process.platform === 'win32' &&
    'needs the simulated machine, which the testing DLL on Windows does not have';

module.exports = { quarrow, openMachine, until, folder, simulatedMachineOnly };
