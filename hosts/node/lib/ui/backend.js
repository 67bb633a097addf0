'use strict';
// What the page's calls do, on the session of the library: the devices and picking one by a key press,
// the live view, the rules (checked by the library as they are typed, edited in the text keeping its
// comments, compared with the rules in effect, applied on trial, kept or undone, saved), test cases,
// timelines, recordings and their replay. The rules file given at the start is the only file it reads
// or writes.
const fs = require('node:fs');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { modify, applyEdits } = require('jsonc-parser');
const { parseSource, SourceError } = require('../json_source');
const { QuarrowError } = require('../errors');
const { eventText, timelineText, simulatedEvent, TimelineError } = require('../timeline');
const { lineDiff } = require('../line_diff');
const { headerLine, strokeLine, readRecording, RecordingError } = require('../recording');
const { firstDevices } = require('../device_numbers');
const { readCases, runCase } = require('../remap/cases');
const { simulated } = require('../remap/replay');
const { typeEntries } = require('../remap/machine');
const { LiveRules } = require('./live');

// How often the state of rules on trial is asked for while a trial runs.
const TRIAL_POLL_MS = 200;
// How often the rate of a mouse's movement is told, at most.
const RATE_MS = 250;
const NUMBERED = { keyboard: 0, mouse: 0 };

class CallError extends Error {
    constructor(message, status = 400) {
        super(message);
        this.status = status;
    }
}

// The member name of a message of the library about a document placed at `prefix` in its arguments.
function documentMessage(message, prefix) {
    if (message.startsWith(`${prefix}/`)) {
        return message.slice(prefix.length);
    }
    if (message.startsWith(`${prefix}:`)) {
        return message.slice(prefix.length).replace(/^:\s*/, '');
    }
    return message;
}

// A finding placed in the text: {pointer, line, column, message}.
function placed(source, message) {
    const pointer = source.pointerIn(message);
    const { line, column } = pointer === null ? { line: 1, column: 1 } : source.locate(pointer);
    return { pointer: pointer ?? '', line, column, message };
}

function pretty(document) {
    return document === null ? [] : JSON.stringify(document, null, 2).split('\n');
}

// The document the library gets: the user's sections behind sections of the page's own, which leave
// devices without rules so that their strokes come to the page as they were sent.
function composed(document, { picking, live }) {
    const ahead = [];
    if (picking) {
        ahead.push({ layers: { base: {} } });
    } else if (live !== null) {
        ahead.push({ match: { device: live }, layers: { base: {} } });
    }
    if (ahead.length === 0) {
        return document;
    }
    const base = document ?? {};
    return { ...base, devices: [...ahead, ...(Array.isArray(base.devices) ? base.devices : [])] };
}

function buttonPressed(stroke) {
    return [0x0001, 0x0004, 0x0010, 0x0040, 0x0100].some((down) => (stroke.state & down) !== 0);
}

class Backend {
    // session: the library's session; file: the rules file or null; machine: the simulated machine the
    // demo types on, or null.
    constructor({ session, file = null, machine = null }) {
        this.session = session;
        this.file = file === null ? null : path.resolve(file);
        this.machine = machine;
        this.loaded = this.file === null ? '' : fs.readFileSync(this.file, 'utf8');
        this.effective = null;
        this.trial = null;
        this.trialSupported = false;
        this.picking = false;
        this.live = null;
        this.devices = [];
        this.capture = null;
        this.recording = null;
        this._listeners = new Set();
        this._queue = Promise.resolve();
        this._poll = null;
        this._closed = false;
        this._rate = { count: 0, since: performance.now(), timer: null };
    }

    async start() {
        await this.listDevices();
        // A session that tells changes of the rules' state (a panic chord's suspension, a trial's end)
        // has the page told at once; the trial is also polled while it runs.
        this._onRulesState = (state) => this._tell({ type: 'rules', effective: this.effective, state });
        if (typeof this.session.on === 'function') {
            this.session.on('rules_state', this._onRulesState);
        }
        try {
            await this.session.call('rules_state');
            this.trialSupported = true;
        } catch {
            this.trialSupported = false;
        }
    }

    // A page's event stream. When the last page has gone, the live view and picking end with it, so
    // that no device stays on the way through the host for a page that nobody sees.
    subscribe(write) {
        this._listeners.add(write);
        return () => {
            this._listeners.delete(write);
            if (this._listeners.size === 0 && (this.live !== null || this.picking) && !this._closed) {
                this._serial(async () => {
                    if (this._listeners.size > 0 || this.trial !== null) {
                        return;
                    }
                    this.live?.close();
                    this.live = null;
                    this.picking = false;
                    this.recording = null;
                    await this._reconfigure();
                }).catch(() => {});
            }
        };
    }

    _tell(event) {
        for (const write of this._listeners) {
            write(event);
        }
    }

    // One change of the capture and the rules at a time, in order.
    _serial(step) {
        const run = this._queue.then(step);
        this._queue = run.catch(() => {});
        return run;
    }

    async call(name, body) {
        const handler = CALLS[name];
        if (handler === undefined) {
            throw new CallError(`no call ${JSON.stringify(name)}`, 404);
        }
        return handler.call(this, body);
    }

    async listDevices() {
        this.devices = (await this.session.devices()).map(({ device, kind, hardwareId }) => ({
            device,
            kind,
            hardwareId,
        }));
        return this.devices;
    }

    _simulationDevices() {
        return this.devices.map(({ device, hardwareId }) => ({ device, hardware_id: hardwareId }));
    }

    // The text of the editor, parsed: the Source, or a CallError with the fault's place.
    _source(text) {
        if (typeof text !== 'string') {
            throw new CallError('"text" is the text of a rules document');
        }
        return parseSource(text, this.file === null ? 'rules.json' : path.basename(this.file));
    }

    // The state of the rules, as the page shows it.
    async _rulesState() {
        if (!this.trialSupported) {
            return { suspended: false, trial: null };
        }
        return this.session.call('rules_state');
    }

    async _setLibrary(document, trialMs) {
        const library = composed(document, { picking: this.picking, live: this.live?.device ?? null });
        if (library === null) {
            await this.session.clearRules();
            return { warnings: [] };
        }
        const args = { rules: library };
        if (trialMs !== undefined) {
            args.trial_ms = trialMs;
        }
        const result = await this.session.call('set_rules', args);
        return { warnings: result.warnings ?? [] };
    }

    // The rules on trial stay as they were set until they are kept or undone: nothing else sets rules.
    _noTrial() {
        if (this.trial !== null) {
            throw new CallError('Keep or undo the rules on trial first');
        }
    }

    // Starts or stops the capture and sets the rules for the modes: picking a device, the live view.
    async _reconfigure() {
        this._noTrial();
        if (this.capture !== null) {
            const capture = this.capture;
            this.capture = null;
            await capture.stop();
        }
        await this._setLibrary(this.effective);
        if (!this.picking && this.live === null) {
            return;
        }
        this.capture = await this.session.capture({
            filters: { keyboard: 0xffff, mouse: 0xffff },
            timeout: 5,
            onStroke: (event) => this._stroke(event),
            onError: (error) => this._tell({ type: 'error', message: error.message }),
        });
    }

    _stroke({ device, kind, stroke }) {
        const arrival = performance.timeOrigin + performance.now();
        if (this.picking && (kind === 'keyboard' ? (stroke.state & 1) === 0 : buttonPressed(stroke))) {
            this.picking = false;
            this._tell({ type: 'picked', device });
            this._serial(() => this._reconfigure()).catch((error) =>
                this._tell({ type: 'error', message: error.message }),
            );
            return stroke;
        }
        const live = this.live;
        if (live === null || device !== live.device) {
            return stroke;
        }
        if (this.recording !== null) {
            this.recording.lines.push(
                strokeLine(Math.round((arrival - this.recording.start) * 1000), device, stroke),
            );
        }
        if (!LiveRules.needsRules(kind, stroke)) {
            this._countMovement(device);
            return stroke;
        }
        this._tell({
            type: 'input',
            device,
            kind,
            stroke,
            text: eventText({ device, [kind]: stroke }, NUMBERED),
            arrival,
        });
        return live.feed(kind, stroke).then((events) => this._emit(events, device, arrival));
    }

    // Emits the rules' events: the device's own strokes as the handler's answer, others sent here.
    _emit(events, own, arrival) {
        const answer = [];
        for (const event of events) {
            const kind = event.keyboard !== undefined ? 'keyboard' : 'mouse';
            const stroke = event[kind];
            this._tell({
                type: 'output',
                device: event.device,
                kind,
                stroke,
                what: event.what,
                text: eventText(simulatedEvent(event), NUMBERED),
                arrival,
            });
            if (event.what === 'host') {
                continue;
            }
            if (event.device === own) {
                answer.push(stroke);
            } else {
                this.session
                    .send(event.device, [stroke])
                    .catch((error) => this._tell({ type: 'error', message: error.message }));
            }
        }
        return answer;
    }

    _countMovement(device) {
        const rate = this._rate;
        if (rate.timer === null) {
            // A window of RATE_MS starts with this stroke.
            rate.since = performance.now();
            rate.count = 0;
            rate.timer = setTimeout(() => {
                const now = performance.now();
                this._tell({
                    type: 'rate',
                    device,
                    perSecond: Math.round((rate.count * 1000) / (now - rate.since)),
                });
                rate.timer = null;
            }, RATE_MS);
        }
        rate.count += 1;
    }

    _startPolling() {
        clearInterval(this._poll);
        this._poll = setInterval(() => {
            this._rulesState()
                .then((state) => {
                    if (this.trial !== null && state.trial === null) {
                        // The trial ran out: the library went back to the rules before it.
                        this.trial = null;
                        clearInterval(this._poll);
                        this.live?.setDocument(this.effective ?? { devices: [] });
                        this._tell({ type: 'rules', effective: this.effective, state, ended: 'expired' });
                    } else {
                        this._tell({ type: 'rules', effective: this.effective, state });
                    }
                })
                .catch(() => {});
        }, TRIAL_POLL_MS);
    }

    async close() {
        this._closed = true;
        if (typeof this.session.off === 'function') {
            this.session.off('rules_state', this._onRulesState);
        }
        clearInterval(this._poll);
        this.live?.close();
        if (this.capture !== null) {
            await this.capture.stop().catch(() => {});
            this.capture = null;
        }
    }
}

const CALLS = {
    async state() {
        return {
            file: this.file === null ? null : path.basename(this.file),
            text: this.loaded,
            devices: this.devices,
            effective: this.effective,
            rules: await this._rulesState(),
            trialSupported: this.trialSupported,
            demo: this.machine !== null,
            picking: this.picking,
            live: this.live?.device ?? null,
        };
    },

    async devices() {
        return { devices: await this.listDevices() };
    },

    async pick({ on }) {
        await this._serial(async () => {
            this._noTrial();
            this.picking = on === true;
            await this._reconfigure();
        });
        return { picking: this.picking };
    },

    async live({ device, on }) {
        await this._serial(async () => {
            this._noTrial();
            this.live?.close();
            this.live = null;
            if (on === true) {
                if (!this.devices.some((entry) => entry.device === device)) {
                    throw new CallError(`no device ${JSON.stringify(device)} is present`);
                }
                this.live = new LiveRules({
                    device,
                    devices: this._simulationDevices(),
                    document: this.effective ?? { devices: [] },
                    simulate: async (document, input, devices) =>
                        (await this.session.call('simulate_rules', { rules: document, input, devices }))
                            .events,
                    // Strokes due at a timer of the rules: every one is sent here.
                    emit: (events) => this._emit(events, 0, performance.timeOrigin + performance.now()),
                });
            }
            await this._reconfigure();
        });
        return { live: this.live?.device ?? null };
    },

    // The library's findings about the text as it is now: the fault of the text or of the document (one;
    // the library stops at the first), and the warnings, each at its place.
    async check({ text }) {
        let source;
        try {
            source = this._source(text);
        } catch (error) {
            if (error instanceof SourceError) {
                return {
                    errors: [{ pointer: null, line: error.line, column: error.column, message: error.fault }],
                    warnings: [],
                    value: null,
                };
            }
            throw error;
        }
        const duplicates = source
            .duplicates()
            .map(({ pointer, line, column, message }) => ({ pointer, line, column, message }));
        try {
            const { warnings } = await this.session.simulateRules(source.value, [], {
                devices: this._simulationDevices(),
            });
            return {
                errors: [],
                warnings: [
                    ...duplicates,
                    ...warnings.map((warning) => placed(source, documentMessage(warning, '/rules'))),
                ],
                value: source.value,
            };
        } catch (error) {
            if (error instanceof QuarrowError && error.code === 87) {
                return {
                    errors: [placed(source, documentMessage(error.message, '/rules'))],
                    warnings: duplicates,
                    value: source.value,
                };
            }
            if (error instanceof TypeError) {
                return {
                    errors: [{ pointer: '', line: 1, column: 1, message: error.message }],
                    warnings: duplicates,
                    value: source.value,
                };
            }
            throw error;
        }
    },

    // One change of the form written into the text, which keeps its comments and layout elsewhere:
    // {text, path: [names and indexes], value} sets a value, without "value" removes it.
    async edit({ text, path: where, value }) {
        this._source(text);
        if (
            !Array.isArray(where) ||
            where.some((token) => typeof token !== 'string' && !Number.isInteger(token))
        ) {
            throw new CallError('"path" is an array of member names and indexes');
        }
        const edits = modify(text, where, value, {
            formattingOptions: { insertSpaces: true, tabSize: 2, eol: '\n' },
        });
        return { text: applyEdits(text, edits) };
    },

    // The rules in effect against the text's, line by line.
    async diff({ text }) {
        const source = this._source(text);
        return {
            lines: lineDiff(pretty(this.effective), pretty(source.value)),
            effective: this.effective !== null,
        };
    },

    // Sets the text's rules: on trial for `trialMs` when given (kept only when confirmed).
    async apply({ text, trialMs }) {
        const source = this._source(text);
        return this._serial(async () => {
            this._noTrial();
            if (trialMs !== undefined && !this.trialSupported) {
                throw new CallError('This library has no rules on trial');
            }
            if (this.picking) {
                // The rules stood aside for picking: they come back first, so that they are what a
                // trial's end goes back to.
                this.picking = false;
                await this._reconfigure();
            }
            const { warnings } = await this._setLibrary(source.value, trialMs);
            if (trialMs !== undefined) {
                this.trial = { document: source.value, previous: this.effective };
                this._startPolling();
            } else {
                this.effective = source.value;
            }
            if (this.live !== null) {
                this.live.setDocument(source.value);
            }
            const state = await this._rulesState();
            this._tell({ type: 'rules', effective: this.effective, state });
            return { warnings, state };
        });
    },

    // Keeps the rules on trial.
    async confirm() {
        return this._serial(async () => {
            if (this.trial === null) {
                return { kept: false };
            }
            await this.session.call('confirm_rules');
            this.effective = this.trial.document;
            this.trial = null;
            clearInterval(this._poll);
            const state = await this._rulesState();
            this._tell({ type: 'rules', effective: this.effective, state });
            return { kept: true, state };
        });
    },

    // Ends a trial now: the rules before it come back.
    async revert() {
        return this._serial(async () => {
            if (this.trial === null) {
                return { reverted: false };
            }
            this.trial = null;
            clearInterval(this._poll);
            await this._setLibrary(this.effective);
            if (this.live !== null) {
                this.live.setDocument(this.effective ?? { devices: [] });
            }
            const state = await this._rulesState();
            this._tell({ type: 'rules', effective: this.effective, state });
            return { reverted: true, state };
        });
    },

    // Writes the text to the rules file, as it is (its comments with it). A file changed by someone
    // else since the page read it is not overwritten unless `force`.
    async save({ text, force }) {
        if (this.file === null) {
            throw new CallError('The page was started without a rules file: there is nowhere to save');
        }
        this._source(text);
        let disk;
        try {
            disk = fs.readFileSync(this.file, 'utf8');
        } catch {
            disk = null;
        }
        if (disk === text) {
            this.loaded = text;
            return { saved: false, message: 'No change: the file holds this text already' };
        }
        if (disk !== this.loaded && force !== true) {
            throw new CallError('The file changed on disk since the page read it', 409);
        }
        const temporary = path.join(
            path.dirname(this.file),
            `.${path.basename(this.file)}.${process.pid}.tmp`,
        );
        fs.writeFileSync(temporary, text);
        fs.renameSync(temporary, this.file);
        this.loaded = text;
        return { saved: true, message: `Saved to ${path.basename(this.file)}` };
    },

    // A timeline run through the text's rules: {lines} of what comes out.
    async timeline({ text, timeline }) {
        const source = this._source(text);
        const devices = this._simulationDevices();
        try {
            const { events } = await this.session.simulateRules(source.value, timeline, { devices });
            return {
                lines: timelineText(events.map(simulatedEvent), {
                    defaults: firstDevices(devices),
                    timed: true,
                }),
            };
        } catch (error) {
            if (error instanceof TimelineError || (error instanceof QuarrowError && error.code === 87)) {
                throw new CallError(error.message);
            }
            throw error;
        }
    },

    // A cases file (quarrow-remap test's form) through the text's rules: each case with what it expected
    // and what came, and their difference.
    async cases({ text, cases }) {
        const rules = this._source(text);
        let list;
        try {
            list = readCases(parseSource(cases, 'cases.json'));
        } catch (error) {
            throw new CallError(error.message);
        }
        const results = [];
        for (const testCase of list) {
            try {
                const { passed, expected, received } = await runCase(this.session, rules.value, testCase);
                results.push({
                    name: testCase.name,
                    passed,
                    expected,
                    received,
                    diff: lineDiff(expected, received),
                });
            } catch (error) {
                results.push({
                    name: testCase.name,
                    passed: false,
                    expected: [],
                    received: [],
                    diff: [],
                    error: error.message,
                });
            }
        }
        return { results };
    },

    // Starts or ends a recording of the live view's device: the end answers the recording's text.
    async record({ on }) {
        if (on === true) {
            if (this.live === null) {
                throw new CallError('Turn the live view on for the device to record');
            }
            const device = this.devices.find((entry) => entry.device === this.live.device);
            this.recording = {
                start: performance.timeOrigin + performance.now(),
                lines: [headerLine([{ device: device.device, hardware_id: device.hardwareId }])],
            };
            return { recording: true };
        }
        const recording = this.recording;
        this.recording = null;
        if (recording === null) {
            return { recording: false, text: null };
        }
        return {
            recording: false,
            text: `${recording.lines.join('\n')}\n`,
            strokes: recording.lines.length - 1,
        };
    },

    // A recording's text replayed through the text's rules: what the system would receive.
    async replay({ text, recording }) {
        const rules = this._source(text);
        let read;
        try {
            read = readRecording(recording, 'recording');
        } catch (error) {
            if (error instanceof RecordingError) {
                throw new CallError(error.message);
            }
            throw error;
        }
        const { received, hosted } = await simulated(this.session, read, rules.value);
        return {
            strokes: read.strokes.length,
            lines: received.map((event) => eventText(event, NUMBERED)),
            hosted,
        };
    },

    // Typing on the simulated machine of the demo: timeline entries ("2: CapsLock", "50ms").
    async type({ entries }) {
        if (this.machine === null) {
            throw new CallError('Typing is for the simulated machine of --demo');
        }
        try {
            return { typed: await typeEntries(this.machine, entries) };
        } catch (error) {
            throw new CallError(error.message);
        }
    },
};

module.exports = { Backend, composed, CallError };
