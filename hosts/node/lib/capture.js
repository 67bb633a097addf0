'use strict';
// The capture loop seen from the host: the session's thread waits, takes each batch of strokes and
// posts it here; every stroke goes through the handler, and what the handler passes on goes back to
// the device in order before the thread takes the next batch.
const { QuarrowError } = require('./errors');
const { keyName } = require('./keys');

const KINDS = ['keyboard', 'mouse'];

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
        this._batch = Promise.resolve();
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
        await this._session._post({ type: 'capture_start', timeout: this._timeout, limit: this._limit });
    }

    // Ends the capture: the batch in hand is finished and sent, the filters go back to 0 and strokes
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
        await this._batch;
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
            this._batch = this._batch.then(() => this._handle(message.device, JSON.parse(message.text).result.strokes));
        } else if (message.type === 'capture_error') {
            const { code, message: text, lastError } = message.failure;
            this._onError(new QuarrowError(code, text, { operation: 'send', lastError }));
        } else if (message.type === 'capture_ended' && message.failure && this._stopping === null) {
            const { code, message: text, lastError } = message.failure;
            const error = new QuarrowError(code, text, { operation: 'capture', lastError });
            this._stopping = this._finish(error);
        }
    }

    async _handle(device, strokes) {
        // Each answer of the handler as a JSON array text of at most 1,024 strokes, with its count.
        const answers = [];
        const pass = (list) => {
            for (let start = 0; start < list.length; start += 1024) {
                const part = list.slice(start, start + 1024);
                answers.push({ text: JSON.stringify(part), count: part.length });
            }
        };
        try {
            const kind = device <= 10 ? 'keyboard' : 'mouse';
            const identity = await this._session.identity(device).catch(() => null);
            for (const stroke of strokes) {
                const event = { device, kind, identity, stroke };
                if (kind === 'keyboard') {
                    event.key = keyName(stroke.code, stroke.state);
                }
                try {
                    pass(passedStrokes(await this._onStroke(event)));
                } catch (error) {
                    pass([stroke]);
                    this._onError(error);
                }
                this.handled += 1;
            }
        } finally {
            this._session._worker.postMessage({ type: 'capture_reply', device, answers });
        }
    }
}

module.exports = { Capture, passedStrokes };
