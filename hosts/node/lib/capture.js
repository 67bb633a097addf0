'use strict';
// The capture loop seen from the host: the session's thread takes each batch of strokes and hands it
// here; every stroke goes through the handler, and what the handler passes on goes back to the session's
// thread in order, one reply per batch, to be sent on with its next call.
const { MessageChannel } = require('node:worker_threads');
const { QuarrowError } = require('./errors');
const { keyName } = require('./keys');

const KINDS = ['keyboard', 'mouse'];
// Strokes that one send takes at most.
const MAX_SEND = 1024;

// What a handler answered, as the strokes to send: the stroke itself or a changed one, a list of
// strokes, or nothing (dropped).
function passedStrokes(answer) {
    if (answer === undefined || answer === null || answer === false) {
        return [];
    }
    if (Array.isArray(answer)) {
        return answer.filter((stroke) => stroke !== undefined && stroke !== null);
    }
    if (typeof answer === 'object') {
        return [answer];
    }
    throw new TypeError('A stroke handler answers a stroke, a list of strokes or nothing');
}

function isThenable(value) {
    return value !== null && (typeof value === 'object' || typeof value === 'function') && typeof value.then === 'function';
}

class Capture {
    // options: filters {keyboard, mouse} (16-bit filters, see docs/api.md), onStroke(event) answering
    // what to pass on, onError(error) for a handler that threw (its stroke is passed on unchanged) or
    // a failed send; timeout (ms per wait, 1..100, default 20) and limit (strokes per batch, default 64).
    constructor(session, options = {}) {
        const { filters = {}, onStroke, onError, timeout = 20, limit = 64 } = options;
        if (typeof onStroke !== 'function') {
            throw new TypeError('capture needs an onStroke handler');
        }
        if (!Number.isInteger(timeout) || timeout < 1 || timeout > 100) {
            throw new TypeError('capture timeout must be 1..100 ms');
        }
        if (!Number.isInteger(limit) || limit < 1 || limit > 1024) {
            throw new TypeError('capture limit must be 1..1024 strokes');
        }
        for (const kind of Object.keys(filters)) {
            if (!KINDS.includes(kind)) {
                throw new TypeError(`Unknown filter kind ${kind}: keyboard or mouse`);
            }
        }
        this._session = session;
        this._filters = filters;
        this._onStroke = onStroke;
        this._onError = onError ?? ((error) => console.error('quarrow capture:', error));
        this._timeout = timeout;
        this._limit = limit;
        this._replies = null;
        // Batches not yet handled, oldest first, and the handling in progress (a promise) if any.
        this._queue = [];
        this._handling = null;
        this._identities = new Map();
        this._stopping = null;
        this.running = false;
        this.failure = null;
        // Strokes handed to the handler so far, whatever it answered.
        this.handled = 0;
        this.done = new Promise((resolve) => {
            this._resolveDone = resolve;
        });
    }

    async start() {
        for (const kind of KINDS) {
            if (this._filters[kind] !== undefined) {
                await this._session.setFilter(kind, this._filters[kind]);
            }
        }
        this.running = true;
        this._session._worker.ref();
        const { port1, port2 } = new MessageChannel();
        this._replies = port1;
        await this._session._post(
            { type: 'capture_start', timeout: this._timeout, limit: this._limit, replies: port2 }, [port2]);
    }

    // Ends the capture: the batches in hand are finished and sent, the filters go back to 0 and strokes
    // still queued pass on to the system. Answers the same promise when called again.
    stop() {
        if (this._stopping === null) {
            this._stopping = this._finish(null);
        }
        return this._stopping;
    }

    async _finish(failure) {
        if (this.running) {
            await this._session._post({ type: 'capture_stop' }).catch(() => {});
        }
        while (this._handling !== null) {
            await this._handling;
        }
        this._replies?.close();
        this._replies = null;
        await this._release();
        this.failure = failure;
        this.running = false;
        this._resolveDone(failure);
    }

    async _release() {
        try {
            for (const kind of KINDS) {
                if (this._filters[kind] !== undefined) {
                    await this._session.setFilter(kind, 0);
                }
            }
            const drained = await this._session._post({ type: 'drain' });
            if (drained.failure) {
                this._onError(new QuarrowError(drained.failure.code, drained.failure.message));
            }
        } catch (error) {
            if (!(error instanceof QuarrowError) || error.code !== 6) {
                this._onError(error);
            }
        }
    }

    _message(message) {
        if (message.type === 'strokes') {
            this._strokes(message.text);
        } else if (message.type === 'capture_error') {
            const { code, message: text, lastError, accepted } = message.failure;
            const error = new QuarrowError(code, text, { operation: 'send', lastError });
            if (accepted !== undefined) {
                error.accepted = accepted;
            }
            this._onError(error);
        } else if (message.type === 'capture_ended' && message.failure && this._stopping === null) {
            const { code, message: text, lastError } = message.failure;
            const error = new QuarrowError(code, text, { operation: 'capture', lastError });
            this._stopping = this._finish(error);
        }
    }

    // A batch from the session's thread: the response text of an "exchange", whose strokes are
    // [{device, stroke}, ...] in arrival order.
    _strokes(text) {
        this._queue.push(text);
        if (this._handling === null) {
            this._handleQueue();
        }
    }

    // Handles the queued batches in order, at once as long as the handler answers at once; a handler
    // that answers a promise, or a device whose identity must first be asked for, makes the rest wait.
    _handleQueue() {
        while (this._queue.length > 0) {
            const pending = this._handleBatch(JSON.parse(this._queue.shift()).result.strokes);
            if (pending !== undefined) {
                this._handling = pending.then(() => {
                    this._handling = null;
                    this._handleQueue();
                });
                return;
            }
        }
    }

    // Runs the handler on every stroke of a batch and replies with the answers, whatever happens; answers
    // a promise when it must wait for something, undefined when it is done.
    _handleBatch(strokes) {
        const answers = [];
        let pending;
        try {
            pending = this._handleFrom(strokes, 0, answers);
        } catch (error) {
            pending = Promise.reject(error);
        }
        if (pending === undefined) {
            this._reply(answers);
            return undefined;
        }
        return pending.then(
            () => this._reply(answers),
            (error) => {
                this._reply(answers);
                this._report(error);
            },
        );
    }

    _reply(answers) {
        this._replies?.postMessage({ answers });
    }

    // Runs the handler on the strokes of a batch from `index` on; answers a promise when it must wait for
    // something, undefined when it is done.
    _handleFrom(strokes, index, answers) {
        for (let i = index; i < strokes.length; i++) {
            const { device } = strokes[i];
            const identity = this._identity(device);
            if (identity === undefined) {
                return this._lookUp(device).then(() => this._handleFrom(strokes, i, answers));
            }
            const event = this._event(device, identity, strokes[i].stroke);
            let answer;
            try {
                answer = this._onStroke(event);
            } catch (error) {
                this._threw(answers, event, error);
                continue;
            }
            if (isThenable(answer)) {
                return Promise.resolve(answer)
                    .then(
                        (value) => this._answered(answers, event, value),
                        (error) => this._threw(answers, event, error),
                    )
                    .then(() => this._handleFrom(strokes, i + 1, answers));
            }
            this._answered(answers, event, answer);
        }
        return undefined;
    }

    // The identity of a device as this capture or the session knows it, undefined when it must be asked for.
    _identity(device) {
        let identity = this._identities.get(device);
        if (identity === undefined) {
            identity = this._session._identities.get(device);
            if (identity !== undefined) {
                this._identities.set(device, identity);
            }
        }
        return identity;
    }

    _event(device, identity, stroke) {
        const kind = device <= 10 ? 'keyboard' : 'mouse';
        const event = { device, kind, identity, stroke };
        if (kind === 'keyboard') {
            event.key = keyName(stroke.code, stroke.state);
        }
        return event;
    }

    _answered(answers, event, answer) {
        let passed;
        try {
            passed = this._entries(event.device, passedStrokes(answer));
        } catch (error) {
            this._threw(answers, event, error);
            return;
        }
        answers.push(...passed);
        this.handled += 1;
    }

    // A handler that threw, or answered what cannot be sent, passes its stroke on unchanged.
    _threw(answers, event, error) {
        answers.push(...this._entries(event.device, [event.stroke]));
        this._report(error);
        this.handled += 1;
    }

    _report(error) {
        try {
            this._onError(error);
        } catch (fault) {
            console.error('quarrow capture:', error, fault);
        }
    }

    // What passes on for one stroke as entries {"device":N,"stroke":{...}} in texts of at most MAX_SEND
    // entries each, with their counts.
    _entries(device, strokes) {
        const head = `{"device":${device},"stroke":`;
        const texts = [];
        for (let start = 0; start < strokes.length; start += MAX_SEND) {
            const part = strokes.slice(start, start + MAX_SEND);
            texts.push({ text: part.map((stroke) => head + JSON.stringify(stroke) + '}').join(','), count: part.length });
        }
        return texts;
    }

    // The identity of a device, asked for once per capture.
    async _lookUp(device) {
        const identity = await this._session.identity(device).catch(() => null);
        this._identities.set(device, identity);
    }
}

module.exports = { Capture, passedStrokes };
