'use strict';
// The strokes of a capture as an async iterator: `for await (const event of session.strokes(options))`.
// It is a capture whose handler is the loop's body: each event waits for the loop to answer it
// (event.answer(...), what a handler of capture() would answer) or to ask for the next one, which passes
// it on unchanged. So the capture's guarantees hold as they are: one stroke at a time in arrival order,
// nothing lost, and a loop that takes longer than the deadline lets the stroke pass on unchanged
// (reported once through onError) and gets the next one only once it has answered. Ending the loop
// (break, return, a throw) stops the capture; an AbortSignal stops it too, and the loop then throws an
// AbortError. A failure that ends the capture is thrown by the loop.
const { captureSettings, abortError } = require('./capture');

class StrokeStream {
    // start(options) starts the session's capture with these options and answers it.
    constructor(start, options) {
        this._settings = captureSettings(options ?? {}, 'strokes');
        this._start = start;
        this._starting = null;
        // The event that the loop holds, and what answers it: {event, settle(answer)}.
        this._current = null;
        // The event that waits for the loop to ask for it (the capture hands over one at a time).
        this._next = null;
        // The loop's call of next() that waits for an event: {resolve, reject}.
        this._waiting = null;
        this._ended = false;
        this._failure = null;
        this.capture = null;
    }

    [Symbol.asyncIterator]() {
        return this;
    }

    async next() {
        this._settleCurrent();
        if (this._starting === null) {
            this._starting = this._begin();
        }
        await this._starting;
        if (this._next !== null) {
            return this._hand();
        }
        if (this._ended) {
            return this._finished();
        }
        return new Promise((resolve, reject) => {
            this._waiting = { resolve, reject };
        });
    }

    // Ends the loop: the event it holds passes on as it came, and the capture stops.
    /** @returns {Promise<IteratorReturnResult<undefined>>} */
    async return() {
        this._settleCurrent();
        this._ended = true;
        if (this._next !== null) {
            this._next.settle(this._next.event.stroke);
            this._next = null;
        }
        if (this._starting !== null) {
            await this._starting.catch(() => {});
        }
        await this.capture?.stop();
        return { value: undefined, done: true };
    }

    /** @returns {Promise<never>} */
    async throw(error) {
        await this.return();
        throw error;
    }

    async _begin() {
        const { signal } = this._settings;
        if (signal?.aborted) {
            this._ended = true;
            throw abortError(signal);
        }
        const capture = await this._start({
            ...this._settings,
            onStroke: (event) => new Promise((settle) => this._offer(event, settle)),
        });
        this.capture = capture;
        capture.done.then((failure) => {
            this._ended = true;
            this._failure = failure ?? (signal?.aborted ? abortError(signal) : null);
            if (this._waiting !== null && this._next === null) {
                const waiting = this._waiting;
                this._waiting = null;
                this._finished().then(waiting.resolve, waiting.reject);
            }
        });
    }

    // The capture hands over an event; `settle(answer)` answers it.
    _offer(event, settle) {
        let settled = false;
        const once = (answer) => {
            if (!settled) {
                settled = true;
                settle(answer);
            }
        };
        const turn = Object.assign(event, { answer: (answer) => once(answer) });
        this._next = { event: turn, settle: once };
        if (this._ended) {
            once(event.stroke);
            this._next = null;
            return;
        }
        if (this._waiting !== null) {
            const waiting = this._waiting;
            this._waiting = null;
            waiting.resolve(this._hand());
        }
    }

    _hand() {
        this._current = this._next;
        this._next = null;
        return { value: this._current.event, done: false };
    }

    // An event the loop did not answer passes on unchanged once it asks for the next.
    _settleCurrent() {
        if (this._current !== null) {
            this._current.settle(this._current.event.stroke);
            this._current = null;
        }
    }

    async _finished() {
        if (this._failure !== null) {
            const failure = this._failure;
            this._failure = null;
            throw failure;
        }
        return { value: undefined, done: true };
    }
}

module.exports = { StrokeStream };
