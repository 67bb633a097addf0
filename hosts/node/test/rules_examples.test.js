'use strict';
// Every rules example with its cases: through `quarrow-remap test` (the simulation), and typed on the
// simulated machine with the rules set, where the capture thread applies them and the system's
// received input must be each case's expected output.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { quarrow, simulatedMachineOnly } = require('./machine');
const { runRemap, EXAMPLES } = require('./remap_process');
const { parseSource } = require('../lib/json_source');
const { readCases } = require('../lib/remap/cases');
const { eventText } = require('../lib/timeline');
const { buildMachine, typeEntries, systemEvents } = require('../lib/remap/machine');

const EXAMPLE_NAMES = [
    'capslock_to_escape',
    'caps_control_escape',
    'macro_keyboard',
    'home_row_mods',
    'mouse_side_buttons',
    'terminal_ctrl_meta',
    'game_nothing_remapped',
    'editor_navigation',
];

function readExample(name) {
    const read = (file) => parseSource(fs.readFileSync(path.join(EXAMPLES, file), 'utf8'), file);
    return { rules: read(`${name}.json`).value, cases: readCases(read(`${name}.cases.json`)) };
}

for (const name of EXAMPLE_NAMES) {
    test(`${name}: its cases pass through quarrow-remap test`, async () => {
        const { code, stdout } = await runRemap([
            'test',
            path.join(EXAMPLES, `${name}.json`),
            path.join(EXAMPLES, `${name}.cases.json`),
        ]);
        assert.equal(code, 0, stdout);
        assert.match(stdout, /^(\d+) cases?: \1 passed, 0 failed$/m);
    });
}

test('every example does on the simulated machine what its cases say', async (t) => {
    const session = await quarrow.open();
    t.after(() => session.close());
    for (const name of EXAMPLE_NAMES) {
        const { rules, cases } = readExample(name);
        for (const testCase of cases) {
            // The testing DLL on Windows has no desktop of its own to bring a case's window to the front.
            const windows = testCase.entries.some((entry) => entry?.focus !== undefined);
            await t.test(`${name}: ${testCase.name}`, { skip: windows && simulatedMachineOnly }, async () => {
                // A context of its own for each case: no key of one case is still down in the next.
                const machine = await buildMachine(session.simulator, testCase.devices);
                await session.setRules(rules);
                await typeEntries(machine, testCase.entries);
                await machine.sim.settle({ timeout: 2000 });
                const received = (await systemEvents(machine)).map((event) =>
                    eventText(event, { keyboard: 0, mouse: 0 }),
                );
                const expected = testCase.expected.events
                    .filter((event) => !event.host)
                    .map((event) => eventText(event, { keyboard: 0, mouse: 0 }));
                await session.closeContext();
                assert.deepEqual(received, expected);
            });
        }
    }
});

test('the AutoHotkey example sets a document that is plain JSON and passes --check', async () => {
    const file = path.join(__dirname, '..', '..', 'autohotkey', 'rules.json');
    assert.doesNotThrow(() => JSON.parse(fs.readFileSync(file, 'utf8')));
    const { code, stdout } = await runRemap(['--check', file]);
    assert.deepEqual([code, stdout], [0, `${file}: ok\n`]);
});
