'use strict';
// The host's end of a session's thread (lib/session_thread.js). One thread per library serves the
// process's sessions one after another: it loads the library once, and a closed session leaves it
// waiting, unreferenced, for the next open(), so that opening and closing sessions costs no memory.
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { QuarrowError, Codes } = require('./errors');

class SessionThread {
    constructor(library) {
        this.library = library;
        this.alive = true;
        this._worker = new Worker(path.join(__dirname, 'session_thread.js'), { workerData: { library } });
        this._nextRequest = 1;
        this._pending = new Map();
        // Reasons to keep the process alive: requests in flight and captures that run.
        this._holds = 0;
        this._owner = null;
        this._worker.on('message', (message) => this._receive(message));
        this._worker.on('error', (error) => this._ended(error));
        this._worker.on('exit', () =>
            this._ended(new QuarrowError(Codes.INVALID_HANDLE, 'Closed or stale session')),
        );
        this._worker.unref();
    }

    // The session that the thread serves now, told through owner.threadEnded() when the thread ends.
    serve(owner) {
        this._owner = owner;
    }

    // Posts a message object and answers the thread's reply; `transfer` lists ports that move with it.
    request(message, transfer) {
        return this._send((id) => ({ ...message, id }), transfer);
    }

    // A call travels as one text, "id\noperation\nrequest"; its answer, "id\nresponse", has "\nlast error"
    // after it where the operation reports through it. Answers {text, lastError}.
    call(operation, request) {
        return this._send((id) => `${id}\n${operation}\n${request}`);
    }

    // Keeps the process alive while a capture runs, until release().
    hold() {
        if (this._holds++ === 0) {
            this._worker.ref();
        }
    }

    release() {
        if (--this._holds === 0) {
            this._worker.unref();
        }
    }

    get threadId() {
        return this._worker.threadId;
    }

    terminate() {
        return this._worker.terminate();
    }

    _send(payload, transfer) {
        if (!this.alive) {
            return Promise.reject(new QuarrowError(Codes.INVALID_HANDLE, 'Closed or stale session'));
        }
        const id = this._nextRequest++;
        return new Promise((resolve, reject) => {
            this._pending.set(id, { resolve, reject });
            this.hold();
            this._worker.postMessage(payload(id), transfer);
        });
    }

    _settle(id) {
        const entry = this._pending.get(id);
        if (entry !== undefined) {
            this._pending.delete(id);
            this.release();
        }
        return entry;
    }

    _receive(message) {
        if (typeof message === 'string') {
            const first = message.indexOf('\n');
            const entry = this._settle(Number(message.slice(0, first)));
            const second = message.indexOf('\n', first + 1);
            const text = second < 0 ? message.slice(first + 1) : message.slice(first + 1, second);
            const answer = { text: text === 'null' ? null : text };
            if (second >= 0) {
                answer.lastError = message.slice(second + 1);
            }
            entry?.resolve(answer);
            return;
        }
        const entry = this._settle(message.id);
        if (entry === undefined) {
            return;
        }
        if (message.error !== undefined) {
            entry.reject(new QuarrowError(Codes.GEN_FAILURE, message.error));
        } else {
            entry.resolve(message);
        }
    }

    _ended(error) {
        if (!this.alive) {
            return;
        }
        this.alive = false;
        threads.delete(this.library);
        for (const [id, entry] of this._pending) {
            this._pending.delete(id);
            entry.reject(error);
        }
        this._owner?.threadEnded(error);
    }
}

const threads = new Map();

// The thread that serves sessions of `library`, started when there is none.
function sessionThread(library) {
    let thread = threads.get(library);
    if (thread === undefined) {
        thread = new SessionThread(library);
        threads.set(library, thread);
    }
    return thread;
}

module.exports = { sessionThread };
