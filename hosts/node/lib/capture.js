'use strict';
// The capture seen from the host. The session's thread takes the strokes (lib/capture_loop.js) and hands
// each batch here; every stroke goes through the handler, one at a time in arrival order, and what the
// handler passes on goes back to that thread, to be sent with its next call. A stroke the handler has not
// answered within the deadline passes on unchanged there, so a slow or stuck handler delays input by the
// deadline at most; the handler is told once, through onError, and is not called again before its late
// answer comes.
const { MessageChannel } = require('node:worker_threads');
const { QuarrowError, Codes, invalidArgument, checkedOptions } = require('./errors');
const { kindOf, KINDS } = require('./device_numbers');
const { keyName } = require('./keys');
const { MAX_SEND, strokeProblem, entryText } = require('./strokes');

const DEFAULT_DEADLINE = 1000;
const DEFAULT_WAIT = 100;
const DEFAULT_LIMIT = 64;
// Strokes held for the handler at most; beyond that the oldest pass on unchanged.
const HELD = 4096;
// A handler that answers at once runs for this long in one turn of the event loop before others get it.
const SLICE_MS = 8;

const QUEUE_FULL = 111;

function isThenable(value) {
    return (
        value !== null &&
        (typeof value === 'object' || typeof value === 'function') &&
        typeof value.then === 'function'
    );
}

// The strokes that a handler's answer passes on, or {problem} when the answer has the wrong shape: the
// stroke itself or a changed stroke, a list of strokes, or nothing (null, undefined, false, []) to drop it.
function answeredStrokes(kind, answer) {
    if (answer === undefined || answer === null || answer === false) {
        return { strokes: [] };
    }
    const strokes = Array.isArray(answer) ? answer : [answer];
    for (const [index, stroke] of strokes.entries()) {
        const problem = strokeProblem(kind, stroke);
        if (problem !== null) {
            return { problem: Array.isArray(answer) ? `item ${index}: ${problem}` : problem };
        }
    }
    return { strokes };
}

// The settled outcome of a promise, or 'late' when `expires` (a Date.now() time) comes first.
function settleBy(promise, expires) {
    return new Promise((resolve) => {
        const timer = setTimeout(() => resolve('late'), Math.max(0, expires - Date.now()));
        Promise.resolve(promise).then(
            (value) => {
                clearTimeout(timer);
                resolve({ value });
            },
            (error) => {
                clearTimeout(timer);
                resolve({ error });
            },
        );
    });
}

// The options of a capture but its handler (those of strokes()): filters, onError, timeout, limit,
// deadline, signal.
const SETTINGS = ['filters', 'onError', 'timeout', 'limit', 'deadline', 'signal'];

function captureOptions(options) {
    if (options === null || typeof options !== 'object') {
        throw invalidArgument('capture needs options with an onStroke handler');
    }
    const { onStroke } = checkedOptions(options, [...SETTINGS, 'onStroke'], 'capture');
    if (typeof onStroke !== 'function') {
        throw invalidArgument('capture needs an onStroke handler');
    }
    return { ...captureSettings(options, 'capture'), onStroke };
}

function captureSettings(options, what) {
    const {
        filters = {},
        onError,
        timeout = DEFAULT_WAIT,
        limit = DEFAULT_LIMIT,
        deadline = DEFAULT_DEADLINE,
        signal,
    } = what === 'capture' ? options : checkedOptions(options, SETTINGS, what);
    if (
        signal !== undefined &&
        !(
            signal !== null &&
            typeof signal.aborted === 'boolean' &&
            typeof signal.addEventListener === 'function'
        )
    ) {
        throw invalidArgument('signal must be an AbortSignal');
    }
    if (onError !== undefined && typeof onError !== 'function') {
        throw invalidArgument('onError must be a function');
    }
    if (!Number.isInteger(timeout) || timeout < 1 || timeout > 100) {
        throw invalidArgument('capture timeout must be 1..100 ms');
    }
    if (!Number.isInteger(limit) || limit < 1 || limit > MAX_SEND) {
        throw invalidArgument(`capture limit must be 1..${MAX_SEND} strokes`);
    }
    if (!Number.isInteger(deadline) || deadline < 1 || deadline > 60000) {
        throw invalidArgument('capture deadline must be 1..60000 ms');
    }
    if (filters === null || typeof filters !== 'object') {
        throw invalidArgument('filters must be an object {keyboard, mouse}');
    }
    for (const [kind, filter] of Object.entries(filters)) {
        if (!KINDS.includes(kind)) {
            throw invalidArgument(`Unknown filter kind ${kind}: keyboard or mouse`);
        }
        if (!Number.isInteger(filter) || filter < 0 || filter > 0xffff) {
            throw invalidArgument(`The ${kind} filter must be 0..0xffff`);
        }
    }
    return { filters, onError, timeout, limit, deadline, signal };
}

// What a call that an AbortSignal ended rejects with, as Node's own calls do.
function abortError(signal) {
    const error = new Error('The operation was aborted', { cause: signal.reason });
    error.name = 'AbortError';
    error.code = 'ABORT_ERR';
    return error;
}

class Capture {
    // thread: the capture's way to the session's thread, {start(settings, port), stop(), drained()};
    // identities: {known(device), lookUp(device)} for the device identities of the events.
    constructor(thread, identities, options) {
        const { filters, onStroke, onError, timeout, limit, deadline, signal } = captureOptions(options);
        this._signal = signal ?? null;
        this._onAbort = null;
        this._thread = thread;
        this._identities = identities;
        // Identities of the devices seen in this capture.
        this._known = new Map();
        this._filters = filters;
        this._onStroke = onStroke;
        this._onError = onError ?? ((error) => console.error('quarrow capture:', error));
        this._settings = { filters, limit, wait: timeout, deadline, held: HELD };
        this._port = null;
        // Batches not yet handled, oldest first: {seq, expires, strokes, index, sentFrom, answers}.
        this._queue = [];
        this._busy = false;
        this._late = false;
        this._stopping = null;
        this._ended = false;
        this.running = false;
        this.failure = null;
        // Strokes handed to the handler so far, whatever it answered.
        this.handled = 0;
        this.done = new Promise((resolve) => {
            this._resolveDone = resolve;
        });
    }

    async start() {
        if (this._signal?.aborted) {
            throw abortError(this._signal);
        }
        const { port1, port2 } = new MessageChannel();
        port1.on('message', (message) => this._message(message));
        this._port = port1;
        const failure = await this._thread.start(this._settings, port2);
        if (failure) {
            port1.close();
            this._port = null;
            throw new QuarrowError(failure.code, failure.message, {
                operation: failure.operation,
                lastError: failure.lastError,
            });
        }
        this.running = true;
        if (this._signal !== null) {
            // An abort while the capture started is seen at once.
            this._onAbort = () => this.stop();
            if (this._signal.aborted) {
                this.stop();
            } else {
                this._signal.addEventListener('abort', this._onAbort, { once: true });
            }
        }
    }

    // Resolves once every stroke taken so far (on the simulated machine: every record produced so far)
    // has been handled, or passed on at its deadline, and what the handler answered has reached the
    // library. The way for a test to wait before it reads what the system received.
    async drained() {
        if (this.running) {
            await this._thread.drained();
        }
    }

    // Ends the capture: the strokes in hand are answered (each within its deadline) and sent, the filters
    // go back to 0 and strokes still queued pass on to the system. Answers the same promise when called
    // again.
    stop() {
        if (this._stopping === null) {
            this._stopping = this._stop();
        }
        return this._stopping;
    }

    async _stop() {
        if (this.running) {
            await this._thread.stop().catch((error) => this._report(error));
        }
        this._end(null);
    }

    _end(failure) {
        if (this._ended) {
            return;
        }
        this._ended = true;
        if (this._onAbort !== null) {
            this._signal.removeEventListener('abort', this._onAbort);
            this._onAbort = null;
        }
        this._queue = [];
        this._port?.close();
        this._port = null;
        this.failure = failure;
        this.running = false;
        this._resolveDone(failure);
    }

    _message(message) {
        if (this._ended) {
            return;
        }
        if (typeof message === 'string') {
            this._batch(message);
        } else if (message.type === 'error') {
            const { code, message: text, lastError, accepted, operation } = message.failure;
            const error = new QuarrowError(code, text, { operation, lastError });
            if (accepted !== undefined) {
                error.accepted = accepted;
            }
            this._report(error);
        } else if (message.type === 'overflow') {
            this._lateReport(
                `the package held ${message.held} strokes that onStroke had not answered: ` +
                    `${message.passed} of the oldest passed on unchanged`,
            );
        } else if (message.type === 'ended' && message.failure !== null) {
            const error = this._endedError(message.failure, message.lost);
            this._report(error);
            this._end(error);
        }
    }

    // The failure that ended capture, worded for what it means to the host.
    _endedError({ code, message, lastError, operation }, lost) {
        let text = message;
        if (code === QUEUE_FULL) {
            text =
                "Capture stopped: 8,192 strokes waited in the library's queue, as many as it holds, because they " +
                `were not taken in time; close the context to capture again (${message})`;
        }
        if (lost > 0) {
            text += `; ${lost} strokes in the package's hands could not be sent`;
        }
        return new QuarrowError(code, text, {
            operation: operation === 'exchange' ? 'capture' : operation,
            lastError,
        });
    }

    // A batch, "seq\nexpires\nresponse" where the response is that of an "exchange", whose strokes are
    // [{device, stroke}, ...] in arrival order.
    _batch(text) {
        const first = text.indexOf('\n');
        const second = text.indexOf('\n', first + 1);
        this._queue.push({
            seq: Number(text.slice(0, first)),
            expires: Number(text.slice(first + 1, second)),
            strokes: JSON.parse(text.slice(second + 1)).result.strokes,
            index: 0,
            sentFrom: 0,
            answers: [],
        });
        if (!this._busy) {
            this._handle();
        }
    }

    // Handles the queued strokes in order: at once as long as the handler answers at once, for at most
    // SLICE_MS in one turn; a handler that answers a promise, or a device whose identity must first be
    // asked for, makes the rest wait.
    async _handle() {
        this._busy = true;
        let sliceStart = Date.now();
        while (this._queue.length > 0 && !this._ended) {
            const batch = this._queue[0];
            if (batch.index >= batch.strokes.length || Date.now() >= batch.expires) {
                if (batch.index < batch.strokes.length) {
                    this._lateReport(
                        `strokes waited longer than the deadline of ${this._settings.deadline} ms for onStroke and passed on unchanged`,
                    );
                }
                this._flush(batch);
                this._queue.shift();
                continue;
            }
            const { device, stroke } = batch.strokes[batch.index];
            let identity = this._known.has(device) ? this._known.get(device) : this._identities.known(device);
            if (identity === undefined) {
                this._flush(batch);
                identity = await this._identities.lookUp(device);
            }
            // Asked for once per capture, whatever the answer (a device without a hardware ID included).
            this._known.set(device, identity);
            const event = this._event(device, identity, stroke);
            let answer;
            try {
                answer = this._onStroke(event);
            } catch (error) {
                this._threw(batch, event, error);
                continue;
            }
            if (isThenable(answer)) {
                // What is answered so far goes out while this answer is awaited.
                this._flush(batch);
                const outcome = await settleBy(answer, batch.expires);
                if (outcome === 'late') {
                    this._lateReport(
                        `onStroke${this._handlerName()} did not answer a stroke of device ` +
                            `${device} within ${this._settings.deadline} ms: the stroke passed on unchanged`,
                    );
                    // The stroke has no answer: the next ones are sent as answers from the one after it.
                    this.handled += 1;
                    batch.index += 1;
                    batch.sentFrom = batch.index;
                    // The handler is not called again before it has answered.
                    await Promise.resolve(answer).catch(() => {});
                    sliceStart = Date.now();
                    continue;
                }
                if ('error' in outcome) {
                    this._threw(batch, event, outcome.error);
                } else {
                    this._answered(batch, event, outcome.value);
                }
                sliceStart = Date.now();
                continue;
            }
            this._answered(batch, event, answer);
            if (Date.now() - sliceStart > SLICE_MS) {
                this._flush(batch);
                // A timer, so that every phase of the event loop (timers included) runs before the next stroke.
                await new Promise((resolve) => setTimeout(resolve, 0));
                sliceStart = Date.now();
            }
        }
        this._busy = false;
    }

    // The handler's own name, where it has one of its own.
    _handlerName() {
        const { name } = this._onStroke;
        return name && name !== 'onStroke' ? ` (${name})` : '';
    }

    _event(device, identity, stroke) {
        const kind = kindOf(device);
        if (kind === 'keyboard') {
            return { device, kind, identity, stroke, key: keyName(stroke.code, stroke.state) };
        }
        return { device, kind, identity, stroke };
    }

    _answered(batch, event, answer) {
        const { strokes, problem } = answeredStrokes(event.kind, answer);
        if (problem !== undefined) {
            const error = new TypeError(
                `onStroke answered what is not a ${event.kind} stroke, a list of them or nothing: ${problem}; the stroke passed on unchanged`,
            );
            error.code = 'ERR_INVALID_RETURN_VALUE';
            this._threw(batch, event, error);
            return;
        }
        const original =
            strokes.length === 1 && strokes[0] === event.stroke
                ? undefined
                : entryText(event.device, event.stroke);
        batch.answers.push({ entries: strokes.map((stroke) => entryText(event.device, stroke)), original });
        this.handled += 1;
        batch.index += 1;
        // An answer that comes after its batch's deadline (a handler that blocked the event loop past
        // it) is late as well: only an answer in time ends the lateness.
        if (Date.now() < batch.expires) {
            this._late = false;
        }
    }

    // A handler that threw, or answered what cannot be sent, passes its stroke on unchanged.
    _threw(batch, event, error) {
        batch.answers.push({ entries: [entryText(event.device, event.stroke)] });
        this.handled += 1;
        batch.index += 1;
        this._report(error);
    }

    // Sends the answers of a batch gathered so far to the session's thread.
    _flush(batch) {
        if (batch.answers.length === 0 || this._port === null) {
            return;
        }
        this._port.postMessage({ seq: batch.seq, from: batch.sentFrom, answers: batch.answers });
        batch.sentFrom = batch.index;
        batch.answers = [];
    }

    // Lateness is reported once, until the handler answers in time again.
    _lateReport(what) {
        if (this._late) {
            return;
        }
        this._late = true;
        this._report(
            new QuarrowError(
                Codes.TIMEOUT,
                `${what} (further late strokes are not reported until onStroke answers in time again)`,
                {
                    operation: 'onStroke',
                },
            ),
        );
    }

    _report(error) {
        try {
            this._onError(error);
        } catch (fault) {
            console.error('quarrow capture:', error, fault);
        }
    }
}

module.exports = { Capture, answeredStrokes, captureSettings, abortError };
