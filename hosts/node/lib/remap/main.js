'use strict';
// The quarrow-remap command: its arguments, its session, its way of being stopped, and the typing of the
// demo's input.
const readline = require('node:readline');
const quarrow = require('../..');
const { parseArguments, UsageError, USAGE } = require('./arguments');
const { typeEntries, buildMachine, DEMO_DEVICES } = require('./machine');
const { check } = require('./check');
const { Shown } = require('./files');
const { runCases } = require('./cases');
const { record } = require('./record');
const { replay } = require('./replay');
const { run } = require('./run');

// A promise that resolves on SIGINT, SIGTERM or Ctrl-C at the terminal, or when stop() is called.
function stopSignal() {
    let stop;
    const stopped = new Promise((resolve) => {
        stop = resolve;
    });
    const onSignal = () => stop();
    process.on('SIGINT', onSignal);
    process.on('SIGTERM', onSignal);
    return {
        stopped,
        stop,
        release() {
            process.off('SIGINT', onSignal);
            process.off('SIGTERM', onSignal);
        },
    };
}

// The demo's input: each line of standard input holds timeline entries separated by ";", typed on the
// machine in turn. At the end of the input (a pipe that closes) the command stops once the typing is
// done and `settled()` has resolved; Ctrl-C at the terminal stops it at once. `count` is the number of
// strokes typed so far.
function typeFromInput(signal, print) {
    let lines = null;
    const demo = {
        count: 0,
        start(machine, settled = async () => {}) {
            // At a terminal, readline echoes what is typed (and edits the line) on its output.
            const terminal = process.stdin.isTTY === true;
            lines = readline.createInterface({
                input: process.stdin,
                output: terminal ? process.stdout : undefined,
                terminal,
            });
            let typing = Promise.resolve();
            lines.on('line', (line) => {
                const entries = line
                    .split(';')
                    .map((entry) => entry.trim())
                    .filter((entry) => entry !== '');
                typing = typing
                    .then(() => typeEntries(machine, entries))
                    .then((typed) => {
                        demo.count += typed;
                    })
                    .catch((error) => print(`demo: ${error.message}`));
            });
            lines.on('SIGINT', () => signal.stop());
            lines.on('close', () => {
                if (!demo.closed) {
                    typing
                        .then(settled)
                        .catch((error) => print(`demo: ${error.message}`))
                        .then(() => signal.stop());
                }
            });
        },
        closed: false,
        // Once the command ends: no more typing, and the end of the input stops nothing.
        close() {
            demo.closed = true;
            lines?.close();
        },
    };
    return demo;
}

// A library that open() refuses: not an absolute path (a TypeError), no file there (126), not a library
// (193), or one of another version (1306).
function isLibraryRefusal(error) {
    return (
        (error instanceof TypeError && error.code === 'ERR_INVALID_ARG_VALUE') ||
        (error instanceof quarrow.QuarrowError && [126, 193, 1306].includes(error.code))
    );
}

// Waits until the capture has handed `count` strokes to its handler, for at most `limit` ms.
async function untilHandled(capture, count, limit = 5000) {
    const deadline = Date.now() + limit;
    while (capture.handled < count && capture.running && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 5));
    }
}

// Answers the exit code: 0, 1 for a fault or a failed check or case, 2 for a wrong command line.
async function main(argv, { out = process.stdout, err = process.stderr } = {}) {
    const print = (line) => out.write(`${line}\n`);
    const note = (line) => err.write(`${line}\n`);
    let options;
    try {
        options = parseArguments(argv);
    } catch (error) {
        if (error instanceof UsageError) {
            note(`quarrow-remap: ${error.message}\n${USAGE}`);
            return 2;
        }
        throw error;
    }
    if (options.command === 'help') {
        print(USAGE);
        return 0;
    }
    const signal = stopSignal();
    const demo = typeFromInput(signal, print);
    let session = null;
    try {
        session = await quarrow.open({ library: options.library });
        switch (options.command) {
            case 'check':
                return await check(session, options.files, print);
            case 'test':
                return await runCases(session, options.files[0], options.files[1], print);
            case 'replay':
                return await replay(session, options, print);
            case 'record': {
                const status = options.output === undefined ? note : print;
                let ready = () => {};
                if (options.demo) {
                    if (session.simulator === null) {
                        status(
                            'record: error: --demo needs the simulated machine: the Linux library or the testing DLL',
                        );
                        return 1;
                    }
                    const machine = await buildMachine(session.simulator, DEMO_DEVICES);
                    // Typing starts once the capture runs, and the recording ends once it has every stroke.
                    ready = (capture) =>
                        demo.start(machine, async () => {
                            await machine.sim.settle({ timeout: 2000 });
                            await untilHandled(capture, demo.count);
                        });
                }
                return await record(session, options, { note: status, stopped: signal.stopped, ready });
            }
            default:
                return await run(session, options, {
                    print,
                    stopped: signal.stopped,
                    typed: (machine) => demo.start(machine, () => machine.sim.settle({ timeout: 2000 })),
                });
        }
    } catch (error) {
        if (session === null && options.library !== undefined && isLibraryRefusal(error)) {
            // The library that the command line names cannot be used: a wrong command line.
            note(`quarrow-remap: --library ${options.library}: ${error.message}\n${USAGE}`);
            return 2;
        }
        // A fault of a file has been shown where it was found.
        if (!(error instanceof Shown)) {
            note(`quarrow-remap: ${error.message}`);
        }
        return 1;
    } finally {
        demo.close();
        signal.release();
        await session?.close().catch(() => {});
    }
}

module.exports = { main };
