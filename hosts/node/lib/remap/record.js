'use strict';
// quarrow-remap record: the strokes of chosen devices (all by default) written as a recording (JSON
// lines, lib/recording.js) while every stroke goes on to the system at once. Ends cleanly on Ctrl-C.
//
// The time of a stroke is taken when this process receives it (the header says "clock": "host"): the
// strokes of one batch of the capture loop are stamped microseconds apart, however far apart they came.
// The window in front is asked every FOCUS_MS and a change written as a focus line: a press within that
// time after a change may come before the line that tells of it.
const fs = require('node:fs');
const { headerLine, strokeLine, deviceLine, focusLine } = require('../recording');
const { KINDS, kindOf } = require('../device_numbers');

const FLUSH_MS = 100;
const FOCUS_MS = 50;

// Writes lines to a file (or standard output) in batches, and at once on flush.
class LineWriter {
    constructor(file) {
        this._fd = file === undefined ? 1 : fs.openSync(file, 'w');
        this._owned = file !== undefined;
        this._lines = [];
        this._timer = null;
    }
    write(line) {
        this._lines.push(line);
        if (this._timer === null) {
            this._timer = setTimeout(() => this.flush(), FLUSH_MS);
        }
    }
    flush() {
        clearTimeout(this._timer);
        this._timer = null;
        if (this._lines.length > 0) {
            fs.writeSync(this._fd, `${this._lines.join('\n')}\n`);
            this._lines = [];
        }
    }
    close() {
        this.flush();
        if (this._owned) {
            fs.closeSync(this._fd);
        }
    }
}

// Answers the exit code. `stopped` resolves when the recording is to end; `ready(capture)` is called
// once the capture runs.
async function record(session, options, { note, stopped, ready = () => {} }) {
    const chosen = options.devices === undefined ? null : new Set(options.devices);
    const present = (await session.devices()).filter(({ device }) => chosen === null || chosen.has(device));
    const writer = new LineWriter(options.output);
    writer.write(headerLine(present.map(({ device, hardwareId }) => ({ device, hardware_id: hardwareId }))));
    writer.flush();
    const known = new Set(present.map(({ device }) => device));
    const families =
        chosen === null
            ? KINDS
            : KINDS.filter((kind) => [...chosen].some((device) => kindOf(device) === kind));
    const filters = Object.fromEntries(families.map((kind) => [kind, 0xffff]));
    let count = 0;
    const start = process.hrtime.bigint();
    const now = () => Number((process.hrtime.bigint() - start) / 1000n);
    // The window in front, written when it changes; a library without the call records no focus.
    let front;
    let asking = false;
    let focusTimer = null;
    const askFocus = async () => {
        if (asking) {
            return;
        }
        asking = true;
        try {
            const { focus } = await session.foregroundWindow();
            const text = JSON.stringify(focus);
            if (text !== front) {
                front = text;
                writer.write(focusLine(now(), focus));
            }
        } catch (error) {
            note(`record: the window in front: ${error.message}`);
            clearInterval(focusTimer);
        } finally {
            asking = false;
        }
    };
    await askFocus();
    focusTimer = setInterval(askFocus, FOCUS_MS);
    const capture = await session.capture({
        filters,
        onStroke: ({ device, identity, stroke }) => {
            if (chosen === null || chosen.has(device)) {
                const time = now();
                if (!known.has(device)) {
                    known.add(device);
                    writer.write(deviceLine(time, { device, hardware_id: identity?.hardwareId ?? '' }));
                }
                writer.write(strokeLine(time, device, stroke));
                count += 1;
            }
            return stroke;
        },
        onError: (error) => note(`record: ${error.message}`),
    });
    const described = present
        .map(({ device, kind, hardwareId }) => `${kind} ${device} ${hardwareId}`)
        .join(', ');
    ready(capture);
    note(
        `Recording ${described || 'no device present yet'}${options.output ? ` to ${options.output}` : ''}. Ctrl-C ends it.`,
    );
    const ended = await Promise.race([stopped, capture.done]);
    clearInterval(focusTimer);
    await capture.stop();
    writer.close();
    note(
        `${count} stroke${count === 1 ? '' : 's'} recorded${options.output ? ` in ${options.output}` : ''}.`,
    );
    if (ended instanceof Error) {
        note(`record: the capture ended: ${ended.message}`);
        return 1;
    }
    return 0;
}

module.exports = { record };
