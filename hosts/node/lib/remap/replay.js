'use strict';
// quarrow-remap replay: a recording played through rules, and what the system receives from it.
//   - by default through the library's rules simulation: pure, on any machine, the same every time;
//   - with --machine onto the simulated machine (the Linux library, or the testing DLL on Windows): its
//     devices are those of the recording, the strokes come at their recorded times, and the system's
//     received input is read back from the machine, the capture thread and the driver double included.
// --expect compares what the system received with a file: a recording (as --save writes it) or a JSON
// array of timeline entries ("1: Escape down", ...). Times are not compared, only the strokes in order.
const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const {
    readRecording,
    simulationInput,
    inOrder,
    headerLine,
    strokeLine,
    RecordingError,
} = require('../recording');
const { parseTimeline, eventText, simulatedEvent, TimelineError } = require('../timeline');
const { readText, readSource, libraryFaultText, Shown } = require('./files');
const { buildMachine, produce, showFocus, systemEvents, wait } = require('./machine');
const { lineDiff } = require('../line_diff');
const { firstDevices } = require('../device_numbers');

// Time given to the rules after the last stroke, for what they still do then (a sequence's delays).
const TAIL_MS = 150;

// Every line names its device.
const NUMBERED = { keyboard: 0, mouse: 0 };

// A recording file, from its text when that was read already; a file that cannot be read or is no
// recording is shown and thrown as Shown.
function readRecordingFile(file, print, text = readText(file, print)) {
    try {
        return readRecording(text, file);
    } catch (error) {
        if (error instanceof RecordingError) {
            print(`${error.file}:${error.line}: error: ${error.fault}`);
            throw new Shown(error.message);
        }
        throw error;
    }
}

// The expected strokes of --expect: a recording, or a JSON array of timeline entries.
function readExpected(file, devices, print) {
    const text = readText(file, print);
    if (!text.trimStart().startsWith('[')) {
        return readRecordingFile(file, print, text).strokes;
    }
    const source = readSource(file, print, text);
    try {
        return parseTimeline(source.value, firstDevices(devices)).events.filter((event) => !event.host);
    } catch (error) {
        if (error instanceof TimelineError && error.index !== null) {
            print(source.explain(`/${error.index}: ${error.message.replace(/^entry \d+: /, '')}`, 'error'));
            throw new Shown(error.message);
        }
        throw error;
    }
}

// Through the simulation: {received: [{time (us), device, keyboard | mouse}], hosted}.
async function simulated(session, recording, rules) {
    const input = simulationInput(recording.strokes, recording.focus);
    const until = input.length === 0 ? 0 : input[input.length - 1].time + TAIL_MS;
    const { events } = await session.simulateRules(rules ?? { devices: [] }, input, {
        devices: recording.devices,
        until,
    });
    const all = events.map(simulatedEvent);
    return {
        received: all.filter((event) => !event.host).map((event) => ({ ...event, time: event.time * 1000 })),
        hosted: all.filter((event) => event.host).length,
    };
}

// Onto the simulated machine, in real time: {received, hosted}.
async function onMachine(session, recording, rules) {
    const machine = await buildMachine(session.simulator, recording.devices);
    if (rules !== null) {
        await session.setRules(rules);
    } else {
        await session.initialize();
    }
    // What the rules hand to the host is taken (and counted), so that it never fills the queue.
    let hosted = 0;
    const capture = await session.capture({
        onStroke: () => {
            hosted += 1;
            return null;
        },
    });
    const received = [];
    const start = performance.now();
    const take = async () => {
        const time = Math.round((performance.now() - start) * 1000);
        for (const event of await systemEvents(machine)) {
            received.push({ time, ...event });
        }
    };
    try {
        for (const entry of inOrder(recording.strokes, recording.focus)) {
            await wait(start + entry.time / 1000 - performance.now());
            if (entry.focus === undefined) {
                await produce(machine, entry);
            } else {
                await showFocus(machine, entry.focus);
            }
        }
        await machine.sim.settle({ timeout: 2000 });
        await wait(TAIL_MS);
        await machine.sim.settle({ timeout: 2000 });
        await take();
    } finally {
        await capture.stop();
    }
    return { received, hosted };
}

// Answers the exit code: 0, or 1 for a fault or a difference from --expect. A file that cannot be read is
// shown and thrown as Shown.
async function replay(session, options, print) {
    const recording = readRecordingFile(options.files[0], print);
    const rules = options.rules === undefined ? null : readSource(options.rules, print);
    const expected =
        options.expect === undefined ? null : readExpected(options.expect, recording.devices, print);
    if (options.machine && session.simulator === null) {
        print('replay: error: --machine needs the simulated machine: the Linux library or the testing DLL');
        return 1;
    }
    let outcome;
    try {
        outcome = options.machine
            ? await onMachine(session, recording, rules?.value ?? null)
            : await simulated(session, recording, rules?.value ?? null);
    } catch (error) {
        if (rules !== null) {
            print(libraryFaultText(rules, error, options.machine ? '' : '/rules'));
            return 1;
        }
        throw error;
    }
    const lines = outcome.received.map((event) => eventText(event, NUMBERED));
    print(
        `${options.files[0]}: ${recording.strokes.length} strokes replayed ${options.machine ? 'onto the simulated machine' : 'through the simulation'}${rules === null ? '' : ` with ${options.rules}`}`,
    );
    print('The system received:');
    lines.forEach((line) => print(`  ${line}`));
    if (outcome.hosted > 0) {
        print(
            `(and ${outcome.hosted} stroke${outcome.hosted === 1 ? '' : 's'} handed to the host, not compared)`,
        );
    }
    if (options.save !== undefined) {
        const text = [
            headerLine(recording.devices),
            ...outcome.received.map(({ time, device, keyboard, mouse }) =>
                strokeLine(time, device, keyboard ?? mouse),
            ),
        ];
        fs.writeFileSync(options.save, `${text.join('\n')}\n`);
        print(`saved in ${options.save}`);
    }
    if (expected === null) {
        return 0;
    }
    const wanted = expected.map((event) => eventText(event, NUMBERED));
    if (wanted.length === lines.length && wanted.every((line, i) => line === lines[i])) {
        print(`as expected in ${options.expect}`);
        return 0;
    }
    print(`not as expected in ${options.expect} (- expected, + received):`);
    lineDiff(wanted, lines).forEach((line) => print(`  ${line}`));
    return 1;
}

module.exports = { replay, simulated };
