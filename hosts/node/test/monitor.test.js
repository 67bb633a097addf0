'use strict';
// The monitor as a person meets it: in a terminal (tmux), typing, reading the screen.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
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
        assert.match(table, /^keyboard +2 +H down +code +35 +HID\\VID_04D9/m);
        // Five movements of 3,-1 summed into one line.
        assert.match(table, /^mouse +11 +moved \+15,-5 \(5 events\)$/m);

        // A key typed in the terminal is pressed on keyboard 1; Tab moves typing to keyboard 2.
        tmux('send-keys', '-t', 'monitor', 'c');
        await until(
            () => /^keyboard +1 +C up +code +46 +HID\\VID_046D&PID_C31C/m.test(screen()),
            'c on keyboard 1',
        );
        tmux('send-keys', '-t', 'monitor', 'Tab', 'x');
        await until(() => /^keyboard +2 +X up +code +45 /m.test(screen()), 'x on keyboard 2');

        tmux('send-keys', '-t', 'monitor', 'C-c');
        await until(() => /monitor-exit-0/.test(screen()), 'the monitor to quit');
    },
);
