'use strict';
// The examples run on the simulated machine with --demo and show what the system received.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const { folder } = require('./machine');

const examples = path.join(__dirname, '..', '..', '..', 'examples', 'node');

const cases = [
    [
        'capslock_to_escape.js',
        [
            'source 101: Escape down',
            'source 101: Escape up',
            'source 102: CapsLock down',
            'source 102: CapsLock up',
            'source 101: A down',
            'source 101: A up',
        ],
    ],
    [
        'macro_pad.js',
        [
            'source 101: H down',
            'source 101: H up',
            'source 101: I down',
            'source 101: I up',
            'source 101: A down',
            'source 101: A up',
        ],
    ],
    [
        'mouse_remap.js',
        [
            'source 201: mouse buttons 0x0000 x 4 y 2',
            'source 201: mouse buttons 0x0010 x 0 y 0',
            'source 201: mouse buttons 0x0020 x 0 y 0',
            'source 201: mouse buttons 0x0001 x 0 y 0',
        ],
    ],
];

for (const [file, received] of cases) {
    test(`${file} on the simulated machine`, async () => {
        // One machine per example, so that they may run side by side.
        const machine = path.join(folder, file);
        const { stdout } = await promisify(execFile)(
            process.execPath,
            [path.join(examples, file), '--demo'],
            {
                env: { ...process.env, QUARROW_SIM_MACHINE: machine },
                timeout: 60000,
            },
        );
        const lines = stdout.split('\n');
        const start = lines.indexOf('The system received:');
        assert.ok(start > 0, stdout);
        assert.deepEqual(
            lines
                .slice(start + 1)
                .map((line) => line.trim())
                .filter(Boolean),
            received,
        );
    });
}

// Windows has no signals to send to another process: there, kill() ends it outright.
const posixSignalsOnly =
    process.platform === 'win32' && 'signals are sent to a process on POSIX systems only';

// Without --demo an example runs until it is stopped: on the docs' machine (test/docs/docs_machine.js)
// with the devices of a person's machine, which types on it and then sends the signal.
for (const [file] of cases) {
    for (const signal of ['SIGINT', 'SIGTERM']) {
        test(`${file} closes its session on ${signal}`, { skip: posixSignalsOnly }, async () => {
            const application = fs.mkdtempSync(path.join(folder, `${file}-${signal}-`));
            fs.mkdirSync(path.join(application, 'node_modules'));
            fs.symlinkSync(
                path.join(__dirname, '..'),
                path.join(application, 'node_modules', 'rezozaviveradadara'),
                'dir',
            );
            const preload = path.join(__dirname, 'docs', 'docs_machine.js');
            const { stdout } = await promisify(execFile)(
                process.execPath,
                ['--require', preload, path.join(examples, file)],
                {
                    cwd: application,
                    env: {
                        ...process.env,
                        QUARROW_SIM_MACHINE: path.join(application, 'machine'),
                        QUARROW_DOCS_SIGNAL: signal,
                        QUARROW_DOCS_DEVICES: '1',
                    },
                    timeout: 60000,
                },
            );
            // A process that a signal ended would have failed here; this one ended itself, after closing.
            assert.match(stdout, /Press Ctrl-C to stop\./);
        });
    }
}
