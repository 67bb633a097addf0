'use strict';
// A second keyboard as a macro pad: its keys never reach the system; each key runs a macro instead.
// Here F1 on the pad types "hi" on the main keyboard, and every other pad key is only logged.
//   node examples/node/macro_pad.js [--demo]
const quarrow = require('../../hosts/node');
const { runExample, KEYBOARD, PAD } = require('./demo_machine');

async function macroPad(session, { vid, pid }, macros) {
    const pad = await session.find({ kind: 'keyboard', vid, pid });
    const main = (await session.devices()).find((d) => d.kind === 'keyboard' && d.device !== pad?.device);
    if (!pad || !main) {
        throw new Error('Needs the pad and a second keyboard');
    }
    console.log(
        `Macro pad: keyboard ${pad.device} (${pad.hardwareId}); macros type on keyboard ${main.device}`,
    );
    return session.onKey(
        pad.device,
        null,
        async ({ stroke, key }) => {
            if ((stroke.state & quarrow.KEY_UP) !== 0) {
                return;
            }
            const text = macros[key];
            console.log(`pad ${key}: ${text === undefined ? 'no macro' : `types "${text}"`}`);
            for (const letter of text ?? '') {
                const { code } = quarrow.keyCode(letter);
                await session.send(main.device, [
                    { code, state: 0 },
                    { code, state: quarrow.KEY_UP },
                ]);
            }
        },
        { block: true },
    );
}

runExample(
    module,
    async (session) => {
        const seen = [];
        const stopPad = await macroPad(session, { vid: '04D9', pid: '1702' }, { F1: 'hi' });
        const stopCount = await session.onKey(null, null, () => seen.push(1));
        return { seen, stop: async () => (await stopPad(), await stopCount()) };
    },
    async (sim, { seen, stop }) => {
        await sim.tap(PAD.source_id, quarrow.keyCode('F1').code);
        await sim.tap(PAD.source_id, quarrow.keyCode('F2').code);
        await sim.tap(KEYBOARD.source_id, quarrow.keyCode('A').code);
        while (seen.length < 6) {
            await new Promise((resolve) => setTimeout(resolve, 5));
        }
        await stop();
        const { records } = await sim.systemInput();
        console.log('The system received:');
        for (const record of records) {
            console.log(`  source ${record.source_id}: ${quarrow.describeKey(record.keyboard)}`);
        }
    },
);

module.exports = { macroPad };
