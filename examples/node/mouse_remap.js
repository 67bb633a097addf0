'use strict';
// A mouse-button remap: the right button becomes the middle button on one mouse.
//   node examples/node/mouse_remap.js [--demo]
const { runExample, showSystemInput, hex, MOUSE } = require('./demo_machine');

// Button state bits of a mouse stroke.
const RIGHT_DOWN = 0x0004;
const RIGHT_UP = 0x0008;
const MIDDLE_DOWN = 0x0010;
const MIDDLE_UP = 0x0020;

function swapRightForMiddle(state) {
    let changed = state & ~(RIGHT_DOWN | RIGHT_UP);
    if (state & RIGHT_DOWN) changed |= MIDDLE_DOWN;
    if (state & RIGHT_UP) changed |= MIDDLE_UP;
    return changed;
}

async function remapRightButton(session, { vid, pid }) {
    const mouse = await session.find({ kind: 'mouse', vid, pid });
    if (mouse === null) {
        throw new Error(`No mouse ${hex(vid)}:${hex(pid)} is connected`);
    }
    console.log(`Right button is the middle button on mouse ${mouse.device} (${mouse.hardwareId})`);
    // Every button stroke is captured, so that clicks keep their order; movement goes straight on.
    return session.capture({
        filters: { mouse: 0x0fff },
        onStroke: ({ device, stroke }) =>
            device === mouse.device ? { ...stroke, state: swapRightForMiddle(stroke.state) } : stroke,
    });
}

runExample(
    module,
    (session) => remapRightButton(session, { vid: 0x046d, pid: 0xc077 }),
    async (sim, capture) => {
        await sim.input({ source_id: MOUSE.source_id, mouse: { x: 4, y: 2 } });
        await sim.input({ source_id: MOUSE.source_id, mouse: { state: RIGHT_DOWN } });
        await sim.input({ source_id: MOUSE.source_id, mouse: { state: RIGHT_UP } });
        await sim.input({ source_id: MOUSE.source_id, mouse: { state: 0x0001 } });
        await showSystemInput(sim, capture);
    },
);

module.exports = { remapRightButton, swapRightForMiddle };
