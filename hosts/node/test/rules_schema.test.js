'use strict';
// The JSON Schema of rules documents (docs/rules.schema.json) against the library's parser: over a table
// of documents, an editor that checks with the schema promises exactly what the library accepts, except
// where a schema cannot say it (listed below with the reason, and said in docs/rules.md). The schema's
// vocabulary itself (its actions, decisions and limits) is checked against the parser's tables by the
// library's own tests (tests/rules/schema_test.cpp); this file checks that the package's types name the
// same actions.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const Ajv = require('ajv');
const { quarrow } = require('./machine');

const repository = path.resolve(__dirname, '..', '..', '..');
const schemaFile = path.join(repository, 'docs', 'rules.schema.json');
// The Windows test tree holds the package and its tests, not docs/: the schema is checked on Linux.
const noSchema =
    process.platform === 'win32' && !fs.existsSync(schemaFile) && 'the Windows test tree has no docs/';
const schema = noSchema ? { definitions: {} } : JSON.parse(fs.readFileSync(schemaFile, 'utf8'));
const validate = noSchema ? null : new Ajv({ allErrors: false, strict: false }).compile(schema);

// One keyboard section whose base layer gives "A" the action `action`.
const withAction = (action) => ({
    devices: [{ match: { kind: 'keyboard' }, layers: { base: { A: action } } }],
});
const withLayers = (layers) => ({ devices: [{ match: { kind: 'keyboard' }, layers }] });

// Documents both accept or both refuse.
const agreed = [
    ['a remap', withAction('B')],
    ['a chord', withAction('Ctrl+Shift+Tab')],
    ['a key with modifiers', withAction({ key: 'C', modifiers: ['Ctrl', 'Shift'] })],
    [
        'block, pass and host as words',
        { devices: [{ layers: { base: { A: 'block', B: 'PASS', C: 'host' } } }] },
    ],
    [
        'a tap-hold with every member',
        withAction({ tap: 'Esc', hold: 'Ctrl', timeout: 150, decision: 'hold_on_press', prior_idle: 20 }),
    ],
    ['a sequence', withAction({ sequence: ['H', { delay: 40 }, { key: 'I' }, { text: 'Hi!\n' }] })],
    [
        'layers reached',
        withLayers({
            base: { A: { layer: 'nav' }, B: { toggle: 'nav' }, C: { one_shot_layer: 'nav' } },
            nav: { J: 'Left' },
        }),
    ],
    ['a switch to base', withLayers({ base: {}, nav: { J: { switch: 'base' } } })],
    ['a combo', { devices: [{ combos: [{ keys: ['J', 'K'], action: 'Escape', window: 40 }] }] }],
    [
        'a match of every kind',
        {
            devices: [
                {
                    match: {
                        vid: '046D',
                        pid: 0xc31c,
                        rev: '0x6400',
                        mi: 0,
                        col: '02',
                        hardware_id: 'HID\\VID_046D*',
                    },
                },
            ],
        },
    ],
    ['an empty document', { devices: [] }],
    ['no devices', {}],
    ['an unknown member', { devices: [], colour: 'blue' }],
    ['"Ctrl + C" with spaces', withAction('Ctrl + C')],
    ['a rule named with spaces', withLayers({ base: { ' A': 'B' } })],
    ['a combo key that is a chord', { devices: [{ combos: [{ keys: ['Ctrl+J', 'K'], action: 'Escape' }] }] }],
    ['{"layer": "base"}', withAction({ layer: 'base' })],
    ['{"toggle": "base"}', withAction({ toggle: 'base' })],
    ['{"one_shot_layer": "base"}', withAction({ one_shot_layer: 'base' })],
    ['a tap-hold in a tap', withAction({ tap: { tap: 'A', hold: 'B' }, hold: 'C' })],
    ['a tap-hold in a hold', withAction({ tap: 'A', hold: { tap: 'A', hold: 'B' } })],
    ['a combo that passes', { devices: [{ combos: [{ keys: ['J', 'K'], action: 'Pass' }] }] }],
    [
        'a combo with a one-shot',
        { devices: [{ combos: [{ keys: ['J', 'K'], action: { one_shot: 'Shift' } }] }] },
    ],
    [
        'a combo with a tap-hold',
        { devices: [{ combos: [{ keys: ['J', 'K'], action: { tap: 'A', hold: 'B' } }] }] },
    ],
    ['a text no key types', withAction({ sequence: [{ text: 'café' }] })],
    ['a sequence of 1025 taps', withAction({ sequence: Array(1025).fill('A') })],
    ['a text of 1025 characters', withAction({ sequence: [{ text: 'a'.repeat(1025) }] })],
    ['a timeout of 0', withAction({ tap: 'A', hold: 'B', timeout: 0 })],
    ['an unknown decision', withAction({ tap: 'A', hold: 'B', decision: 'sometimes' })],
    ['two actions in one', withAction({ key: 'A', block: true })],
    ['block false', withAction({ block: false })],
    ['65 sections', { devices: Array(65).fill({}) }],
    [
        '33 layers',
        withLayers(
            Object.fromEntries([['base', {}], ...Array.from({ length: 32 }, (_, i) => [`l${i}`, {}])]),
        ),
    ],
    ['layers without base', withLayers({ nav: {} })],
    ['a device number 21', { devices: [{ match: { device: 21 } }] }],
    ['a vid of five digits', { devices: [{ match: { vid: '12345' } }] }],
    ['a combo of one key', { devices: [{ combos: [{ keys: ['J'], action: 'A' }] }] }],
    [
        'a combo of nine keys',
        { devices: [{ combos: [{ keys: ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I'], action: 'J' }] }] },
    ],
    ['a chord of nine keys', withAction('A+B+C+D+E+F+G+H+I')],
];

// Documents the schema accepts and the library refuses: what a schema cannot say. One more, which
// JavaScript cannot send: 50.0 for a whole number of milliseconds (a schema's integer is any number
// without a fraction; the library wants an integer as written, tests/rules/schema_test.cpp).
const beyondTheSchema = [
    [
        'a layer name of 64 characters and 128 bytes',
        withLayers({ base: {}, ['é'.repeat(64)]: {} }),
        'lengths count bytes; a schema counts characters',
    ],
    [
        'a hardware ID of 512 characters and 1024 bytes',
        { devices: [{ match: { hardware_id: 'é'.repeat(512) } }] },
        'lengths count bytes; a schema counts characters',
    ],
    ['"A+a", one key twice', withAction('A+a'), 'key names are equal without regard to case'],
    [
        'a combo of "J" and "j"',
        { devices: [{ combos: [{ keys: ['J', 'j'], action: 'A' }] }] },
        'key names are equal without regard to case',
    ],
    [
        '9 keys once modifiers count',
        withAction({ key: 'A+B+C+D+E', modifiers: ['Ctrl', 'Shift', 'Alt', 'Win'] }),
        'the keys of a chord and its modifiers are counted together',
    ],
    [
        'an unknown key name',
        withAction('Lefft'),
        "key names are the library's table (hosts/node/lib/key_names.json), compared without regard to case",
    ],
    [
        'a keyboard key in a mouse section',
        { devices: [{ match: { kind: 'mouse' }, layers: { base: { A: 'B' } } }] },
        "a rule's input depends on the section's kind",
    ],
    [
        'a layer that does not exist',
        withAction({ layer: 'nav' }),
        'layer names refer to the layers of the same section',
    ],
    ['a held wheel notch', withAction({ key: 'WheelUp+A' }), 'a wheel notch may only end a chord'],
    [
        '"keyboard" in a keyboard section',
        { devices: [{ match: { kind: 'keyboard' }, keyboard: 1 }] },
        "where outputs go depends on the section's kind",
    ],
    [
        'a device number of the other kind',
        { devices: [{ match: { device: 12, kind: 'keyboard' } }] },
        'device numbers imply a kind',
    ],
];

async function libraryAccepts(session, rules) {
    try {
        await session.call('simulate_rules', { rules, input: [] });
        return true;
    } catch (error) {
        assert.equal(error.code, 87, error.message);
        return false;
    }
}

test(
    'the schema accepts what the library accepts, and refuses what it refuses',
    { skip: noSchema },
    async (t) => {
        const session = await quarrow.open();
        t.after(() => session.close());
        for (const [name, rules] of agreed) {
            assert.equal(
                validate(rules),
                await libraryAccepts(session, rules),
                `${name}: ${JSON.stringify(validate.errors)}`,
            );
        }
    },
);

test(
    'what a schema cannot say is accepted by the schema and refused by the library',
    { skip: noSchema },
    async (t) => {
        const session = await quarrow.open();
        t.after(() => session.close());
        for (const [name, rules, reason] of beyondTheSchema) {
            assert.ok(reason.length > 0);
            assert.equal(
                validate(rules),
                true,
                `${name}: the schema refuses it now: move it to the agreed table`,
            );
            assert.equal(await libraryAccepts(session, rules), false, `${name}: the library accepts it`);
        }
    },
);

test("the package's RulesAction type names the schema's actions", { skip: noSchema }, () => {
    const types = fs.readFileSync(path.join(__dirname, '..', 'index.d.ts'), 'utf8');
    const union = /type RulesAction =([\s\S]*?)RulesTapHold;/.exec(types)[1];
    const typed = [...union.matchAll(/\{ (\w+)[?]?:/g)].map((match) => match[1]);
    const tapHold = /interface RulesTapHold \{\s*(\w+):/.exec(types)[1];
    const inSchema = schema.definitions.action.oneOf
        .filter((variant) => variant.type === 'object')
        .map((variant) => variant.required[0]);
    assert.deepEqual(
        [...typed, tapHold].sort(),
        [...inSchema, schema.definitions.tapHold.required[0]].sort(),
    );
});
