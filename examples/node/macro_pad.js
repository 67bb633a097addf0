'use strict';
// A second keyboard as a macro pad: its keys never reach the system; each key runs a macro instead.
// Here F1 on the pad types "hi" on the main keyboard, and every other pad key is only logged.
//   node examples/node/macro_pad.js [--demo]
const quarrow = require('../../hosts/node');

async function macroPad(session, { vid, pid }, macros) {
    const pad = await session.find({ kind: 'keyboard', vid, pid });
    const main = (await session.devices()).find((d) => d.kind === 'keyboard' && d.device !== pad?.device);
    if (!pad || !main) {
        throw new Error('Needs the pad and a second keyboard');
    }
    console.log(`Macro pad: keyboard ${pad.device} (${pad.hardwareId}); macros type on keyboard ${main.device}`);
    return session.onKey(pad.device, null, async ({ stroke, key }) => {
        if ((stroke.state & quarrow.KEY_UP) !== 0) {
            return;
        }
        const text = macros[key];
        console.log(`pad ${key}: ${text === undefined ? 'no macro' : `types "${text}"`}`);
        for (const letter of text ?? '') {
            const { code } = quarrow.keyCode(letter);
            await session.send(main.device, [{ code, state: 0 }, { code, state: quarrow.KEY_UP }]);
        }
    }, { block: true });
}

async function main() {
    const demo = process.argv.includes('--demo');
    const session = await quarrow.open();
    const { buildMachine, KEYBOARD, PAD } = require('./demo_machine');
    if (demo) {
        await buildMachine(session.simulator);
    }
    const seen = [];
    const stop = await macroPad(session, { vid: '04D9', pid: '1702' }, { F1: 'hi' });
    const count = await session.onKey(null, null, () => seen.push(1));
    if (!demo) {
        console.log('Press Ctrl-C to stop.');
        process.on('SIGINT', () => session.close().then(() => process.exit(0)));
        return;
    }
    const sim = session.simulator;
    await sim.tap(PAD.source_id, quarrow.keyCode('F1').code);
    await sim.tap(PAD.source_id, quarrow.keyCode('F2').code);
    await sim.tap(KEYBOARD.source_id, quarrow.keyCode('A').code);
    while (seen.length < 6) {
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
    await stop();
    await count();
    const { records } = await sim.systemInput();
    console.log('The system received:');
    for (const record of records) {
        console.log(`  source ${record.source_id}: ${quarrow.describeKey(record.keyboard)}`);
    }
    await session.close();
}

if (require.main === module) {
    main().catch((error) => {
        console.error(error);
        process.exit(1);
    });
}

module.exports = { macroPad };
