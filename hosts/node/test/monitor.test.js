'use strict';
// The monitor as a person meets it: in a terminal (tmux), typing, reading the screen.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { until, folder } = require('./machine');

const socket = `quarrow-monitor-${process.pid}`;
const tmux = (...args) => spawnSync('tmux', ['-L', socket, ...args], { encoding: 'utf8' });
const screen = () => tmux('capture-pane', '-p', '-t', 'monitor').stdout ?? '';

test(
    'the monitor shows the devices and the strokes of each',
    { skip: spawnSync('tmux', ['-V']).status !== 0 && 'no tmux' },
    async (t) => {
        const monitor = path.join(__dirname, '..', 'bin', 'monitor.js');
        const command = [process.execPath, monitor, '--demo'].map((part) => `'${part}'`).join(' ');
        const started = tmux(
            'new-session',
            '-d',
            '-s',
            'monitor',
            '-x',
            '120',
            '-y',
            '40',
            '-e',
            `QUARROW_SIM_MACHINE=${folder}`,
            '-e',
            `QUARROW_LIBRARY=${require('..').defaultLibrary()}`,
            `${command}; echo monitor-exit-$?; sleep 30`,
        );
        assert.equal(started.status, 0, started.stderr);
        t.after(() => tmux('kill-server'));

        await until(
            () => /mouse +11 +buttons 0x0002/.test(screen()),
            'the scripted input on the screen',
            20000,
        );
        const table = screen();
        assert.match(table, /^ +1 +keyboard +046D +C31C +HID\\VID_046D&PID_C31C&REV_6400&MI_00$/m);
        assert.match(table, /^ +2 +keyboard +04D9 +1702 +HID\\VID_04D9&PID_1702&MI_01&Col01$/m);
        assert.match(table, /^ +11 +mouse +046D +C077 /m);
        assert.match(table, /^keyboard +2 +H down +code +35 +HID\\VID_04D9\S* +\[notepad\.exe\]$/m);
        // Five movements of 3,-1 summed into one line.
        assert.match(table, /^mouse +11 +moved \+15,-5 \(5 events\) +\[notepad\.exe\]$/m);

        // A key typed in the terminal is pressed on keyboard 1; Tab moves typing to keyboard 2.
        tmux('send-keys', '-t', 'monitor', 'c');
        await until(
            () => /^keyboard +1 +C up +code +46 +HID\\VID_046D&PID_C31C/m.test(screen()),
            'c on keyboard 1',
        );
        tmux('send-keys', '-t', 'monitor', 'Tab', 'x');
        await until(() => /^keyboard +2 +X up +code +45 /m.test(screen()), 'x on keyboard 2');

        // The terminal's sequences for the arrows, function keys and Escape are read as those keys, and the
        // help line stays.
        const typed = [
            ['Up', /^keyboard +2 +ArrowUp up +code +72 /m],
            ['F1', /^keyboard +2 +F1 up +code +59 /m],
            ['Escape', /^keyboard +2 +Escape up +code +1 /m],
            ['-', /^keyboard +2 +Minus up +code +12 /m],
            ['End', /^keyboard +2 +End up +code +79 /m],
        ];
        for (const [key, line] of typed) {
            tmux('send-keys', '-t', 'monitor', key);
            await until(() => line.test(screen()), `${key} on keyboard 2`);
        }
        const shown = screen();
        assert.match(shown, /Tab switches keyboards/);
        assert.match(shown, /^Typing on simulated keyboard 2\.$/m);
        assert.doesNotMatch(shown, /^keyboard +2 +[AOP] /m, 'a key read from the parts of a sequence');

        tmux('send-keys', '-t', 'monitor', 'C-c');
        await until(() => /monitor-exit-0/.test(screen()), 'the monitor to quit');
    },
);

test(
    'the monitor closes its session on SIGTERM',
    { skip: process.platform === 'win32' && 'signals are sent to a process on POSIX systems only' },
    async () => {
        const monitor = spawn(process.execPath, [path.join(__dirname, '..', 'bin', 'monitor.js'), '--demo'], {
            env: { ...process.env, QUARROW_SIM_MACHINE: path.join(folder, 'monitor-signal') },
            stdio: ['pipe', 'pipe', 'pipe'],
        });
        let output = '';
        monitor.stdout.on('data', (data) => {
            output += data;
        });
        const ended = new Promise((resolve) =>
            monitor.once('exit', (code, signal) => resolve({ code, signal })),
        );
        await until(() => /buttons 0x0002/.test(output), 'the scripted input', 20000);
        monitor.kill('SIGTERM');
        // Ended by its own handler, which closes the session and shows the cursor again, not by the signal.
        assert.deepEqual(await ended, { code: 0, signal: null });
        assert.ok(output.endsWith('\x1b[?25h\r\n'), JSON.stringify(output.slice(-40)));
    },
);
