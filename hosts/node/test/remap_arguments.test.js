'use strict';
// The command line of quarrow-remap, and which device each section of a rules document takes.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { parseArguments } = require('../lib/remap/arguments');
const { sectionLines } = require('../lib/remap/sections');
const { quarrow } = require('./machine');
const { resetMachine } = require('../lib/simulated_machine');

test('each command takes its files and options', () => {
    const cases = [
        [['rules.json'], { command: 'run', files: ['rules.json'] }],
        [
            ['rules.json', '--watch', '--demo'],
            { command: 'run', files: ['rules.json'], watch: true, demo: true },
        ],
        [
            ['rules.json', '--watch', '--try', '15s'],
            { command: 'run', files: ['rules.json'], watch: true, try: 15000 },
        ],
        [['r.json', '--try', '250ms'], { command: 'run', files: ['r.json'], try: 250 }],
        [['r.json', '--try', '2m'], { command: 'run', files: ['r.json'], try: 120000 }],
        [['r.json', '--try', '10'], { command: 'run', files: ['r.json'], try: 10000 }],
        [['--library', '/x/lib.so', 'r.json'], { command: 'run', files: ['r.json'], library: '/x/lib.so' }],
        [['--check', 'a.json', 'b.json'], { command: 'check', files: ['a.json', 'b.json'] }],
        [['a.json', '--check'], { command: 'check', files: ['a.json'] }],
        [['test', 'r.json', 'c.json'], { command: 'test', files: ['r.json', 'c.json'] }],
        [['record'], { command: 'record', files: [] }],
        [
            ['record', '--devices', '1, 2,11', '--output', 'o.jsonl'],
            { command: 'record', files: [], devices: [1, 2, 11], output: 'o.jsonl' },
        ],
        [
            [
                'replay',
                's.jsonl',
                '--rules',
                'r.json',
                '--machine',
                '--expect',
                'e.jsonl',
                '--save',
                'o.jsonl',
            ],
            {
                command: 'replay',
                files: ['s.jsonl'],
                rules: 'r.json',
                machine: true,
                expect: 'e.jsonl',
                save: 'o.jsonl',
            },
        ],
        [['ui'], { command: 'ui', files: [] }],
        [
            ['ui', 'r.json', '--demo', '--port', '8123', '--no-open'],
            { command: 'ui', files: ['r.json'], demo: true, port: 8123, 'no-open': true },
        ],
        [[], { command: 'help', files: [] }],
        [['test', '--help'], { command: 'help', files: [] }],
    ];
    for (const [argv, parsed] of cases) {
        assert.deepEqual(parseArguments(argv), parsed, argv.join(' '));
    }
});

test('a wrong command line is refused with what was wrong', () => {
    const cases = [
        [['rules.json', '--expect', 'x'], /quarrow-remap takes no option --expect/],
        [['test', 'r.json'], /test takes a rules file and a cases file/],
        [['a.json', 'b.json'], /quarrow-remap takes one rules file/],
        [['record', 'file.jsonl'], /record takes no file \(--output names one\)/],
        [['replay'], /replay takes one recording/],
        [['replay', 's.jsonl', '--rules'], /--rules needs a value/],
        [['record', '--devices', '0'], /--devices takes device numbers 1..20/],
        [['record', '--devices', '1,x'], /--devices takes device numbers/],
        [['--check'], /check takes rules files/],
        [['--check', 'r.json', '--watch'], /check takes no option --watch/],
        [['r.json', '--try', '11m'], /--try takes a time from 1ms to 10m such as 15s, not "11m"/],
        [['r.json', '--try', '0s'], /--try takes a time from 1ms/],
        [['r.json', '--try', '1.5s'], /--try takes a time from 1ms/],
        [['r.json', '--try'], /--try needs a value/],
        [['test', 'r.json', 'c.json', '--try', '1s'], /test takes no option --try/],
        [['ui', 'a.json', 'b.json'], /ui takes one rules file at most/],
        [['ui', '--port', '65536'], /--port takes a port number 0..65535/],
        [['ui', '--port', 'x'], /--port takes a port number/],
        [['ui', '--watch'], /ui takes no option --watch/],
        [
            ['tset', 'r.json', 'c.json'],
            /^unknown command "tset": the commands are test, record, replay, ui and --check; without one, quarrow-remap takes one rules file$/,
        ],
        [['replya'], /^unknown command "replya": the commands are test, record, replay/],
    ];
    for (const [argv, message] of cases) {
        assert.throws(() => parseArguments(argv), { name: 'UsageError', message }, argv.join(' '));
    }
});

const twin = 'HID\\VID_046D&PID_C31C&REV_6400&MI_00';
const DEVICES = [
    { device: 1, kind: 'keyboard', hardwareId: twin },
    { device: 2, kind: 'keyboard', hardwareId: twin },
    { device: 3, kind: 'keyboard', hardwareId: 'HID\\VID_04D9&PID_1702&MI_01&Col02' },
    { device: 11, kind: 'mouse', hardwareId: 'HID\\VID_046D&PID_C077&MI_00' },
];

// The devices above on a simulated machine: keyboards 1, 2 and 3, mouse 11.
async function machineWithDevices() {
    const session = await quarrow.open();
    await resetMachine(
        session.simulator,
        DEVICES.map(({ device, hardwareId }, index) => ({
            family: device <= 10 ? 1 : 2,
            source_id: 100 + index,
            instance_key: index + 1,
            hardware_id: hardwareId,
        })),
    );
    return session;
}

test('the first section whose every condition holds takes a device, as the library says', async (t) => {
    const session = await machineWithDevices();
    t.after(() => session.close());
    const cases = [
        [
            'by number, then the rest of the same ID',
            [{ match: { device: 2 } }, { match: { vid: '046d', pid: 0xc31c } }],
            [[2], [1]],
        ],
        ['by kind', [{ match: { kind: 'mouse' } }, { match: { kind: 'keyboard' } }], [[11], [1, 2, 3]]],
        [
            'interface and collection as numbers or hex',
            [{ match: { mi: 1, col: '02' } }, { match: { mi: '00', kind: 'keyboard' } }],
            [[3], [1, 2]],
        ],
        ['revision', [{ match: { rev: '0x6400' } }], [[1, 2]]],
        [
            'a pattern, case ignored',
            [{ match: { hardware_id: 'hid\\vid_04d9*' } }, { match: { hardware_id: '*PID_C0??*' } }],
            [[3], [11]],
        ],
        ['a pattern is no regular expression', [{ match: { hardware_id: 'HID.VID_046D*' } }], [[]]],
        [
            'a condition that fails',
            [{ match: { vid: '046D', col: 1 } }, { match: { device: 11, kind: 'mouse' } }],
            [[], [11]],
        ],
        ['no match at all is every device', [{}], [[1, 2, 3, 11]]],
        [
            'a section that an earlier one covers gets nothing',
            [{ match: { kind: 'keyboard' } }, { match: { device: 1 } }],
            [[1, 2, 3], []],
        ],
    ];
    for (const [name, sections, taken] of cases) {
        const answer = await session.setRules({ devices: sections }, { sections: true });
        assert.deepEqual(
            answer.sections.map((list) => list.map(({ device }) => device)),
            taken,
            name,
        );
    }
    assert.deepEqual(Object.keys(await session.setRules({ devices: [] })), ['warnings']);
    await assert.rejects(session.setRules({ devices: [] }, { sections: 'yes' }), { name: 'TypeError' });
});

test('one status line per section: its devices by number and hardware ID', () => {
    const lines = sectionLines([
        [{ device: 2, hardwareId: twin }],
        [],
        [{ device: 11, hardwareId: 'HID\\VID_046D&PID_C077&MI_00' }],
        [{ device: 12, hardwareId: '' }],
    ]);
    assert.deepEqual(lines, [
        `section 1 (/devices/0): keyboard 2 ${twin}`,
        'section 2 (/devices/1): no device present matches it',
        'section 3 (/devices/2): mouse 11 HID\\VID_046D&PID_C077&MI_00',
        'section 4 (/devices/3): mouse 12 (no hardware ID)',
    ]);
});
