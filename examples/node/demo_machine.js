'use strict';
// The simulated machine that the examples run on with --demo: two keyboards and a mouse, and a way to
// show what the system finally received.
const quarrow = require('../../hosts/node');

const { describeKey } = quarrow;

const KEYBOARD = { source_id: 101, instance_key: 1, hardware_id: 'HID\\VID_046D&PID_C31C&MI_00' };
const PAD = { source_id: 102, instance_key: 2, hardware_id: 'HID\\VID_04D9&PID_1702&MI_00' };
const MOUSE = { source_id: 201, instance_key: 3, hardware_id: 'HID\\VID_046D&PID_C077&MI_00' };

async function buildMachine(sim) {
    await sim.reset();
    await sim.addDevice({ family: 1, ...KEYBOARD });
    await sim.addDevice({ family: 1, ...PAD });
    await sim.addDevice({ family: 2, ...MOUSE });
}

// Waits until the capture has handled every stroke typed so far and its answers reached the system,
// stops the capture and prints what the system received.
async function showSystemInput(sim, capture) {
    await capture.drained();
    await capture.stop();
    const { records } = await sim.systemInput();
    console.log('The system received:');
    for (const record of records) {
        const what = record.keyboard
            ? describeKey(record.keyboard)
            : `mouse buttons 0x${record.mouse.state.toString(16).padStart(4, '0')} x ${record.mouse.x} y ${record.mouse.y}`;
        console.log(`  source ${record.source_id}: ${what}`);
    }
}

// Runs an example when it is the program: opens the session and starts the example with
// start(session). With --demo it first builds the simulated machine and then plays demo(sim, started)
// on it; otherwise the example runs until Ctrl-C.
function runExample(exampleModule, start, demo) {
    if (require.main !== exampleModule) {
        return;
    }
    (async () => {
        const onDemo = process.argv.includes('--demo');
        const session = await quarrow.open();
        if (onDemo) {
            await buildMachine(session.simulator);
        }
        const started = await start(session);
        if (!onDemo) {
            console.log('Press Ctrl-C to stop.');
            // The session is closed before the process ends, so that the system gets its input back at once.
            const quit = () => session.close().then(() => process.exit(0));
            process.once('SIGINT', quit);
            process.once('SIGTERM', quit);
            return;
        }
        await demo(session.simulator, started);
        await session.close();
    })().catch((error) => {
        console.error(error);
        process.exit(1);
    });
}

// A VID or PID as hardware IDs write it: 0x046d is "046D".
function hex(value) {
    return typeof value === 'number' ? value.toString(16).toUpperCase().padStart(4, '0') : String(value);
}

module.exports = { buildMachine, showSystemInput, runExample, hex, KEYBOARD, PAD, MOUSE };
