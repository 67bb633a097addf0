'use strict';
// CapsLock becomes Escape on one keyboard only, found by its VID and PID; other keyboards keep CapsLock.
//   node examples/node/capslock_to_escape.js [--demo]
const quarrow = require('../../hosts/node');
const { runExample, showSystemInput, hex, KEYBOARD, PAD } = require('./demo_machine');

async function remapCapsLock(session, { vid, pid }) {
    const keyboard = await session.find({ kind: 'keyboard', vid, pid });
    if (keyboard === null) {
        throw new Error(`No keyboard ${hex(vid)}:${hex(pid)} is connected`);
    }
    const escape = quarrow.keyCode('Escape').code;
    const capsLock = quarrow.keyCode('CapsLock').code;
    console.log(`CapsLock is Escape on keyboard ${keyboard.device} (${keyboard.hardwareId})`);
    return session.capture({
        filters: { keyboard: quarrow.Filter.KEY_ALL },
        onStroke: ({ device, stroke }) =>
            device === keyboard.device && stroke.code === capsLock ? { ...stroke, code: escape } : stroke,
    });
}

runExample(
    module,
    (session) => remapCapsLock(session, { vid: 0x046d, pid: 0xc31c }),
    async (sim, capture) => {
        await sim.tap(KEYBOARD.source_id, quarrow.keyCode('CapsLock').code);
        await sim.tap(PAD.source_id, quarrow.keyCode('CapsLock').code);
        await sim.tap(KEYBOARD.source_id, quarrow.keyCode('A').code);
        await showSystemInput(sim, capture);
    },
);

module.exports = { remapCapsLock };
