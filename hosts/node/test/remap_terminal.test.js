'use strict';
// quarrow-remap as a person meets it in a terminal (tmux): started with --watch on the simulated machine,
// typed on, its file edited (a change, then a typo), and stopped with Ctrl-C while a key is held.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { until, folder, quarrow } = require('./machine');
const { filesFolder, placeOf, REMAP } = require('./remap_process');

const socket = `quarrow-remap-${process.pid}`;
const tmux = (...args) => spawnSync('tmux', ['-L', socket, ...args], { encoding: 'utf8' });
const screen = () => tmux('capture-pane', '-p', '-J', '-S', '-', '-t', 'remap').stdout ?? '';
const type = (text) =>
    tmux('send-keys', '-t', 'remap', '-l', text) && tmux('send-keys', '-t', 'remap', 'Enter');
const systemLines = () =>
    screen()
        .split('\n')
        .filter((line) => line.startsWith('system: '));
const count = (pattern) => (screen().match(new RegExp(pattern, 'gm')) ?? []).length;

const ESCAPE =
    '{\n  "devices": [\n    { "match": { "device": 1 }, "layers": { "base": { "CapsLock": "Escape" } } }\n  ]\n}\n';
const TAP_HOLD = `{
  // Escape when tapped, Control when held
  "devices": [
    { "match": { "device": 1 },
      "layers": { "base": { "CapsLock": { "tap": "Escape", "hold": "ControlLeft", "timeout": 150 } } } }
  ]
}
`;
const TYPO = TAP_HOLD.replace('"ControlLeft"', '"ControlLefft"');

test(
    'the command in a terminal: typing, a change of the file, a typo, and Ctrl-C while a key is held',
    { skip: spawnSync('tmux', ['-V']).status !== 0 && 'no tmux' },
    async (t) => {
        const dir = filesFolder({ 'rules.json': ESCAPE });
        const rules = path.join(dir, 'rules.json');
        const command = [process.execPath, REMAP, 'rules.json', '--watch', '--demo']
            .map((part) => `'${part}'`)
            .join(' ');
        const started = tmux(
            'new-session',
            '-d',
            '-s',
            'remap',
            '-x',
            '160',
            '-y',
            '60',
            '-c',
            dir,
            '-e',
            `QUARROW_SIM_MACHINE=${path.join(folder, 'terminal')}`,
            '-e',
            `QUARROW_LIBRARY=${quarrow.defaultLibrary()}`,
            `${command}; echo remap-exit-$?; sleep 30`,
        );
        assert.equal(started.status, 0, started.stderr);
        t.after(() => tmux('kill-server'));

        await until(() => /Ctrl-C ends it/.test(screen()), 'the command to start', 20000);
        assert.match(
            screen(),
            /^rules\.json: rules in effect\n {2}section 1 \(\/devices\/0\): keyboard 1 HID\\VID_046D&PID_C31C&REV_6400&MI_00$/m,
        );

        // Typed on the demo machine: CapsLock on keyboard 1 is Escape, on keyboard 2 it stays CapsLock.
        type('CapsLock');
        type('2: CapsLock');
        await until(() => /^system: 2: CapsLock up$/m.test(screen()), 'the typing to reach the system');
        // What is typed is seen as it is typed; the system's line for the one before may follow the echo
        // on the same line, as the terminal shows them in the order they come.
        assert.match(screen(), /^CapsLock/m);
        assert.match(screen(), /^2: CapsLock/m);
        // The echo of a line typed while the one before is still on its way may come between the
        // system's lines: their order is what counts.
        assert.deepEqual(systemLines(), [
            'system: 1: Escape down',
            'system: 1: Escape up',
            'system: 2: CapsLock down',
            'system: 2: CapsLock up',
        ]);

        // A valid change is applied at once.
        fs.writeFileSync(rules, TAP_HOLD);
        await until(() => count('^rules\\.json: rules in effect$') === 2, 'the change to be applied');
        type('CapsLock down');
        await until(() => /^system: 1: ControlLeft down$/m.test(screen()), 'Control held at the timeout');

        // A typo keeps the rules in effect, and says where it is.
        fs.writeFileSync(rules, TYPO);
        await until(() => /not applied; the rules in effect stay/.test(screen()), 'the typo to be shown');
        assert.match(
            screen(),
            new RegExp(
                `^rules\\.json:${placeOf(TYPO, '"hold"')}: error: /devices/0/layers/base/CapsLock/hold: unknown key "ControlLefft"$`,
                'm',
            ),
        );
        assert.equal(count('^rules\\.json: rules in effect$'), 2);

        // Ctrl-C while CapsLock is still held as Control: Control is released before the command ends.
        tmux('send-keys', '-t', 'remap', 'C-c');
        await until(() => /remap-exit-0/.test(screen()), 'the command to end');
        assert.deepEqual(systemLines(), [
            'system: 1: Escape down',
            'system: 1: Escape up',
            'system: 2: CapsLock down',
            'system: 2: CapsLock up',
            'system: 1: ControlLeft down',
            'system: 1: ControlLeft up',
        ]);
        assert.match(screen(), /Rules cleared; every key they held is released\.\nremap-exit-0/);
    },
);
