'use strict';
// quarrow-remap as a person uses it from a shell or a CI job: --check, test, record and replay, and a
// stop in the middle of a held key.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { until, quarrow } = require('./machine');
const { startRemap, runRemap, filesFolder, placeOf, EXAMPLES } = require('./remap_process');

const lines = (text) => text.split(/\r?\n/).filter((line) => line !== '');

const TYPO = `{
  "devices": [
    { "match": { "kind": "keyboard" },
      "layers": { "base": { "CapsLock": { "tap": "Escape", "hold": "ControlLefft" } } } }
  ]
}
`;
const TRAILING = '{ "devices": [\n  { "layers": { "base": { "A": "B", } } }\n] }\n';
const WARNED = `{
  // nav is never reached; A is written twice
  "devices": [
    { "layers": { "base": { "A": "B", "A": "C" }, "nav": { "J": "ArrowLeft" } } }
  ]
}
`;

test('--check shows every fault and warning at its line and column, and fails on a fault', async () => {
    const dir = filesFolder({ 'typo.json': TYPO, 'trailing.json': TRAILING, 'warned.json': WARNED });
    const good = path.join(EXAMPLES, 'caps_control_escape.json');
    const checked = await runRemap(['--check', good], { cwd: dir });
    assert.deepEqual([checked.code, lines(checked.stdout)], [0, [`${good}: ok`]]);

    const { code, stdout } = await runRemap(['--check', 'typo.json', 'trailing.json', 'warned.json'], {
        cwd: dir,
    });
    assert.equal(code, 1);
    assert.deepEqual(lines(stdout), [
        `typo.json:${placeOf(TYPO, '"hold"')}: error: /devices/0/layers/base/CapsLock/hold: unknown key "ControlLefft"`,
        'trailing.json:2:37: error: a comma before the end of an object or array (JSON allows none)',
        `warned.json:${placeOf(WARNED, '"A": "B"')}: warning: /devices/0/layers/base/A: written again later in the same object, which replaces this one`,
        `warned.json:${placeOf(WARNED, '"nav"')}: warning: /devices/0/layers/nav: no rule reaches this layer`,
        'warned.json: ok, 2 warnings',
    ]);
});

test('test runs each case through the rules and shows a diff for a wrong expectation', async () => {
    const cases = {
        cases: [
            {
                name: 'a tap is Escape',
                input: ['CapsLock down', '50ms', 'CapsLock up'],
                output: ['Escape down', 'Escape up'],
            },
            {
                name: 'held is Escape, wrongly',
                input: ['CapsLock down', '300ms', 'A', 'CapsLock up'],
                output: ['Escape down', 'A down', 'A up', 'Escape up'],
            },
            {
                name: 'timed',
                input: ['CapsLock down', '300ms', 'CapsLock up'],
                output: ['250ms', 'ControlLeft down', '50ms', 'ControlLeft up'],
            },
        ],
    };
    const dir = filesFolder({ 'cases.json': JSON.stringify(cases, null, 2) });
    const rules = path.join(EXAMPLES, 'caps_control_escape.json');
    const { code, stdout } = await runRemap(['test', rules, 'cases.json'], { cwd: dir });
    assert.equal(code, 1);
    assert.deepEqual(lines(stdout), [
        'ok 1 - a tap is Escape',
        'FAIL 2 - held is Escape, wrongly (cases.json:15)',
        '    input: CapsLock down, 300ms, A, CapsLock up',
        '    output (- expected, + received):',
        '      - Escape down',
        '      + ControlLeft down',
        '        A down',
        '        A up',
        '      - Escape up',
        '      + ControlLeft up',
        'FAIL 3 - timed (cases.json:30)',
        '    input: CapsLock down, 300ms, CapsLock up',
        '    output (- expected, + received):',
        '      - 250ms',
        '      + 200ms',
        '        ControlLeft down',
        '      - 50ms',
        '      + 100ms',
        '        ControlLeft up',
        '3 cases: 1 passed, 2 failed',
    ]);
});

test('a fault of a cases file is shown at its place', async () => {
    const text = '{"cases": [\n  {"name": "x", "input": ["A", "Lefft down"], "output": []}\n]}\n';
    const dir = filesFolder({ 'cases.json': text, 'rules.json': '{"devices": []}' });
    const { code, stdout } = await runRemap(['test', 'rules.json', 'cases.json'], { cwd: dir });
    assert.deepEqual(
        [code, lines(stdout)],
        [1, [`cases.json:${placeOf(text, '"Lefft')}: error: /cases/0/input/1: unknown key "Lefft"`]],
    );
});

test('a recording replays through the simulation and onto the machine, and --expect fails with a diff', async () => {
    const recording = path.join(EXAMPLES, 'session.jsonl');
    const rules = path.join(EXAMPLES, 'caps_control_escape.json');
    const expected = path.join(EXAMPLES, 'session.expected.jsonl');
    for (const where of [[], ['--machine']]) {
        const { code, stdout } = await runRemap([
            'replay',
            recording,
            '--rules',
            rules,
            '--expect',
            expected,
            ...where,
        ]);
        assert.equal(code, 0, stdout);
        assert.match(
            stdout,
            /^ {2}1: ControlLeft down\n {2}1: C down\n {2}1: C up\n {2}1: ControlLeft up\n {2}1: Escape down\n/m,
        );
        assert.match(stdout, /as expected in/);
    }
    // The same recording without the rules: Escape is not what the system receives.
    const dir = filesFolder({ 'wrong.json': '["CapsLock down", "CapsLock up", "H"]' });
    const { code, stdout } = await runRemap(['replay', recording, '--expect', 'wrong.json', '--machine'], {
        cwd: dir,
    });
    assert.equal(code, 1);
    const diff = lines(stdout.slice(stdout.indexOf('not as expected')));
    assert.deepEqual(diff.slice(0, 6), [
        'not as expected in wrong.json (- expected, + received):',
        '    1: CapsLock down',
        '  + 1: C down',
        '  + 1: C up',
        '    1: CapsLock up',
        '  + 1: CapsLock down',
    ]);
});

test('a recording with changes of the window in front replays them, through the simulation and on the machine', async () => {
    const rules = path.join(EXAMPLES, 'terminal_ctrl_meta.json');
    const terminal = '{"path":"C:\\\\Apps\\\\WindowsTerminal.exe","class":"CASCADIA","title":"pwsh"}';
    const dir = filesFolder({
        'session.jsonl': [
            '{"format":"quarrow-recording","version":2,"clock":"host","devices":[{"device":1,"kind":"keyboard","hardware_id":""}]}',
            `{"time":0,"focus":${terminal}}`,
            '{"time":1000,"device":1,"keyboard":{"code":29}}',
            '{"time":20000,"focus":{"exe":"notepad.exe"}}',
            '{"time":30000,"device":1,"keyboard":{"code":29,"state":1}}',
            '{"time":40000,"device":1,"keyboard":{"code":29}}',
            '{"time":50000,"device":1,"keyboard":{"code":29,"state":1}}',
            '',
        ].join('\n'),
        'expected.json': '["MetaLeft down", "MetaLeft up", "ControlLeft down", "ControlLeft up"]',
    });
    // The testing DLL on Windows has no desktop of its own to bring the recorded windows to the front.
    for (const where of process.platform === 'win32' ? [[]] : [[], ['--machine']]) {
        const { code, stdout } = await runRemap(
            ['replay', 'session.jsonl', '--rules', rules, '--expect', 'expected.json', ...where],
            { cwd: dir },
        );
        assert.equal(code, 0, stdout);
        assert.match(stdout, /as expected in expected\.json/);
    }
});

test('a case may say which window is in front, and refuses one of another form at its place', async () => {
    const rules = path.join(EXAMPLES, 'terminal_ctrl_meta.json');
    const cases = JSON.stringify({
        focus: { exe: 'WindowsTerminal.exe' },
        cases: [
            { name: "the file's window", input: ['ControlLeft'], output: ['MetaLeft down', 'MetaLeft up'] },
            {
                name: 'none in front',
                focus: null,
                input: ['ControlLeft'],
                output: ['ControlLeft down', 'ControlLeft up'],
            },
            {
                name: 'one that comes to the front',
                input: [{ focus: { class: 'ConsoleWindowClass' } }, 'ControlLeft'],
                output: ['MetaLeft down', 'MetaLeft up'],
            },
        ],
    });
    const dir = filesFolder({
        'cases.json': cases,
        'bad.json': '{"cases": [\n  {"focus": {"program": "x"}, "input": [], "output": []}\n]}\n',
    });
    const passed = await runRemap(['test', rules, 'cases.json'], { cwd: dir });
    assert.equal(passed.code, 0, passed.stdout);
    assert.match(passed.stdout, /^3 cases: 3 passed, 0 failed$/m);
    const refused = await runRemap(['test', rules, 'bad.json'], { cwd: dir });
    assert.equal(refused.code, 1);
    assert.match(
        refused.stdout,
        /^bad\.json:2:\d+: error: \/cases\/0\/focus: unknown member "program" of the window in front; expected "exe", "path", "class" or "title"$/m,
    );
});

test('what the demo records replays to the same strokes', async () => {
    const dir = filesFolder({});
    const typed = 'CapsLock down\n20ms\nCapsLock up\n2: A\n11: MouseBack\nWheelDown; move 3,-2\n3: F1\n';
    const recorded = await runRemap(['record', '--demo', '--output', 'typed.jsonl', '--devices', '1,2,11'], {
        cwd: dir,
        input: typed,
    });
    assert.equal(recorded.code, 0, recorded.stdout + recorded.stderr);
    assert.match(recorded.stdout, /^8 strokes recorded in typed\.jsonl\.$/m);
    const file = fs.readFileSync(path.join(dir, 'typed.jsonl'), 'utf8');
    assert.deepEqual(
        JSON.parse(lines(file)[0]).devices.map(({ device }) => device),
        [1, 2, 11],
    );
    const replayed = await runRemap(['replay', 'typed.jsonl'], { cwd: dir });
    assert.equal(replayed.code, 0);
    assert.deepEqual(lines(replayed.stdout).slice(1), [
        'The system received:',
        '  1: CapsLock down',
        '  1: CapsLock up',
        '  2: A down',
        '  2: A up',
        '  11: MouseBack down',
        '  11: MouseBack up',
        '  11: WheelDown',
        '  11: move 3,-2',
    ]);
});

test(
    'SIGINT in the middle of a held key releases it before the command ends',
    { skip: process.platform === 'win32' && 'Windows has no SIGINT for a child' },
    async () => {
        const child = startRemap([path.join(EXAMPLES, 'caps_control_escape.json'), '--demo']);
        await until(() => child.output().includes('Ctrl-C ends it'), 'the command to start', 20000);
        child.stdin.write('CapsLock down\n');
        await until(
            () => child.output().includes('system: 1: ControlLeft down'),
            'Control held at the timeout',
            10000,
        );
        child.kill('SIGINT');
        const { code, stdout } = await child.exited;
        assert.equal(code, 0, stdout);
        const system = lines(stdout).filter((line) => line.startsWith('system: '));
        assert.deepEqual(system, ['system: 1: ControlLeft down', 'system: 1: ControlLeft up']);
        assert.match(stdout, /Rules cleared; every key they held is released\.\n$/);
    },
);

test('--try puts each version of the file on trial until it is kept, and the panic chord is shown', async () => {
    const rules = (target) =>
        JSON.stringify({ devices: [{ match: { kind: 'keyboard' }, layers: { base: { A: target } } }] });
    const dir = filesFolder({ 'rules.json': rules('B') });
    const child = startRemap(['rules.json', '--watch', '--try', '1s', '--demo'], { cwd: dir });
    const shown = (text, what = text) => until(() => child.output().includes(text), what, 20000);
    await shown('Ctrl-C ends it');
    assert.match(
        child.output(),
        /^on trial for 1s: type "keep" to keep these rules, or they end and no rules apply$/m,
    );
    child.stdin.write('keep\n');
    await shown('kept: these rules stay in effect');
    child.stdin.write('A\n');
    await shown('system: 1: B up');

    fs.writeFileSync(path.join(dir, 'rules.json'), rules('C'));
    await shown('on trial for 1s: type "keep" to keep these rules, or the rules before come back');
    await shown('trial over: the rules before it are in effect again');
    child.stdin.write('A\nShiftLeft down; ShiftRight down; Escape down\n');
    await shown('suspended: the panic chord');
    child.stdin.write(
        'Escape up; ShiftRight up; ShiftLeft up\nShiftLeft down; ShiftRight down; Escape down\n',
    );
    await shown('resumed: the rules apply again');
    child.stdin.end('Escape up; ShiftRight up; ShiftLeft up\nA\n');
    const { code, stdout } = await child.exited;
    assert.equal(code, 0, stdout);
    const system = lines(stdout).filter((line) => /^system: 1: [ABC] /.test(line));
    assert.deepEqual(system, [
        'system: 1: B down',
        'system: 1: B up',
        'system: 1: B down',
        'system: 1: B up',
        'system: 1: B down',
        'system: 1: B up',
    ]);
});

test('test needs no driver: it runs with the product library', async () => {
    // On Windows the product DLL beside the testing DLL, which has no driver double; elsewhere the
    // Linux library.
    const library =
        process.platform === 'win32'
            ? path.join(path.dirname(quarrow.defaultLibrary()), 'rezozaviverAdadARA.dll')
            : quarrow.defaultLibrary();
    const name = 'caps_control_escape';
    const { code, stdout } = await runRemap([
        'test',
        path.join(EXAMPLES, `${name}.json`),
        path.join(EXAMPLES, `${name}.cases.json`),
        '--library',
        library,
    ]);
    assert.equal(code, 0, stdout);
    assert.match(stdout, /^5 cases: 5 passed, 0 failed$/m);
});

test(
    'Ctrl-C ends a recording cleanly, with every stroke written',
    { skip: process.platform === 'win32' && 'Windows has no SIGINT for a child' },
    async () => {
        const dir = filesFolder({});
        const child = startRemap(['record', '--demo', '--output', 'session.jsonl'], { cwd: dir });
        await until(() => child.output().includes('Ctrl-C ends it'), 'the recording to start', 20000);
        child.stdin.write('A\n2: B\n');
        const file = path.join(dir, 'session.jsonl');
        // The header, the window in front (none on the demo machine) and the four strokes.
        await until(
            () => fs.existsSync(file) && lines(fs.readFileSync(file, 'utf8')).length === 6,
            'the strokes in the file',
        );
        child.kill('SIGINT');
        const { code, stdout } = await child.exited;
        assert.equal(code, 0, stdout);
        assert.match(stdout, /^4 strokes recorded in session\.jsonl\.$/m);
        const recorded = lines(fs.readFileSync(file, 'utf8'))
            .slice(1)
            .map((line) => JSON.parse(line));
        assert.deepEqual(recorded[0], { time: recorded[0].time, focus: null });
        const strokes = recorded.slice(1);
        assert.deepEqual(
            strokes.map(({ device, keyboard }) => [device, keyboard.code, keyboard.state]),
            [
                [1, 30, 0],
                [1, 30, 1],
                [2, 48, 0],
                [2, 48, 1],
            ],
        );
    },
);

test('a second command on a machine whose capture another program holds says so, and fails', async () => {
    const dir = filesFolder({});
    const rules = path.join(EXAMPLES, 'caps_control_escape.json');
    const first = startRemap([rules, '--demo'], { cwd: dir });
    try {
        await until(() => first.output().includes('Ctrl-C ends it'), 'the first command to capture', 20000);
        for (const args of [[rules], ['record', '--output', 'session.jsonl']]) {
            const { code, stdout, stderr } = await runRemap(args, { cwd: dir, machine: first.machine });
            assert.equal(code, 1, `${args.join(' ')}: ${stdout}${stderr}`);
            assert.match(
                stdout + stderr,
                /another program is capturing input on this machine \(code 170\): end it, then run this again/,
                args.join(' '),
            );
        }
    } finally {
        first.stdin.end();
    }
    assert.equal((await first.exited).code, 0);
});

test('a file that cannot be read or parsed is shown once, at its place, and the command fails', async () => {
    const recording = path.join(EXAMPLES, 'session.jsonl');
    const dir = filesFolder({
        'rules.json': '{"devices": []}',
        'trailing.json': TRAILING,
        'other.jsonl': '{"format":"other"}\n',
    });
    const unread = /^missing\.json: error: cannot read it: /;
    const comma = /^trailing\.json:2:37: error: a comma before the end of an object or array/;
    const cases = [
        [['missing.json'], unread],
        [['trailing.json', '--watch'], comma],
        [['test', 'rules.json', 'missing.json'], unread],
        [['test', 'trailing.json', 'rules.json'], comma],
        [['replay', 'other.jsonl'], /^other\.jsonl:1: error: expected the header of a recording/],
        [['replay', 'missing.json'], unread],
        [['replay', recording, '--rules', 'trailing.json'], comma],
        [['replay', recording, '--expect', 'missing.json'], unread],
        [['replay', recording, '--expect', 'other.jsonl'], /^other\.jsonl:1: error: expected the header/],
    ];
    for (const [args, shown] of cases) {
        const { code, stdout, stderr } = await runRemap(args, { cwd: dir });
        const [line, ...rest] = lines(stdout);
        const what = args.join(' ');
        assert.equal(code, 1, what);
        assert.match(line, shown, what);
        assert.deepEqual([rest, stderr], [[], ''], what);
    }
});

test('a wrong command line exits with 2 and the usage', async () => {
    const dir = filesFolder({ 'r.json': '{"devices": []}' });
    const cases = [
        [['replay'], /^quarrow-remap: replay takes one recording\nusage:/],
        [
            ['tset', 'r.json', 'c.json'],
            /^quarrow-remap: unknown command "tset": the commands are test, record, replay, ui and --check/m,
        ],
        [
            ['r.json', '--library', '/nowhere/lib.so'],
            /^quarrow-remap: --library \/nowhere\/lib\.so: No library at \/nowhere\/lib\.so\nusage:/m,
        ],
        [
            ['--check', 'r.json', '--library', 'lib.so'],
            /^quarrow-remap: --library lib\.so: library must be an absolute path, not "lib\.so"\nusage:/m,
        ],
        [
            ['r.json', '--library', path.join(dir, 'r.json')],
            /^quarrow-remap: --library .*r\.json: Cannot load the library .*\nusage:/m,
        ],
    ];
    // (koffi on Windows writes a line of its own before a library it cannot load.)
    for (const [args, message] of cases) {
        const { code, stderr } = await runRemap(args, { cwd: dir });
        assert.equal(code, 2, `${args.join(' ')}: ${stderr}`);
        assert.match(stderr, message, args.join(' '));
    }
});

test('a change of the rules is shown with the devices each section took, as the library answers it', async () => {
    const { apply } = require('../lib/remap/run');
    const printed = [];
    let asked;
    const session = {
        setRules: async (document, options) => {
            asked = options;
            return { warnings: [], sections: [[{ device: 1, hardwareId: 'HID\\VID_046D&PID_C31C' }]] };
        },
        // A capture may hold the device list back: the command does not wait for it.
        devices: () => assert.fail('the device list is read'),
    };
    const { parseSource } = require('../lib/json_source');
    const source = parseSource('{"devices": [{"match": {"device": 1}, "layers": {"base": {}}}]}', 'r.json');
    assert.equal(await apply(session, source, (line) => printed.push(line)), true);
    assert.deepEqual(asked, { sections: true });
    assert.deepEqual(printed, [
        'r.json: rules in effect',
        '  section 1 (/devices/0): keyboard 1 HID\\VID_046D&PID_C31C',
    ]);
});
