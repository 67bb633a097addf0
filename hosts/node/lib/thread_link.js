'use strict';
// The host's end of a session's threads (lib/session_thread.js): the calls thread, which runs the
// session's calls, and the capture thread, which runs its capture loop and is started with the first
// capture. One pair per library serves the process's sessions one after another: each loads the library
// once, and a closed session leaves them waiting, unreferenced, for the next open(), so that opening and
// closing sessions costs no memory.
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { QuarrowError, Codes } = require('./errors');
const { sharedTurns } = require('./turns');

class SessionThread {
    constructor(library) {
        this.library = library;
        this.alive = true;
        this._turns = sharedTurns();
        this._nextRequest = 1;
        this._pending = new Map();
        // Reasons to keep the process alive: requests in flight and captures that run.
        this._holds = 0;
        this._owner = null;
        this._worker = this._start();
        this._captureWorker = null;
    }

    _start() {
        const worker = new Worker(path.join(__dirname, 'session_thread.js'), {
            workerData: { library: this.library, turns: this._turns },
        });
        worker.on('message', (message) => this._receive(message));
        worker.on('error', (error) => this._ended(error));
        worker.on('exit', () =>
            this._ended(new QuarrowError(Codes.INVALID_HANDLE, 'Closed or stale session')),
        );
        if (this._holds === 0) {
            worker.unref();
        }
        return worker;
    }

    // The session that the thread serves now, told through owner.threadEnded() when the thread ends.
    serve(owner) {
        this._owner = owner;
    }

    // Posts a message object and answers the thread's reply; `transfer` lists ports that move with it.
    // Messages of the capture ("capture_...") go to the capture thread; a close ends its capture first.
    async request(message, transfer) {
        if (message.type.startsWith('capture_')) {
            if (this._captureWorker === null && this.alive) {
                if (message.type !== 'capture_start') {
                    return {};
                }
                this._captureWorker = this._start();
            }
            return this._send((id) => ({ ...message, id }), transfer, this._captureWorker);
        }
        if (message.type === 'close' && this._captureWorker !== null) {
            await this._send((id) => ({ type: 'capture_end', id }), undefined, this._captureWorker);
        }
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
            this._workers().forEach((worker) => worker.ref());
        }
    }

    release() {
        if (--this._holds === 0) {
            this._workers().forEach((worker) => worker.unref());
        }
    }

    _workers() {
        return this._captureWorker === null ? [this._worker] : [this._worker, this._captureWorker];
    }

    get threadId() {
        return this._worker.threadId;
    }

    async terminate() {
        const workers = this._workers();
        await Promise.all(workers.map((worker) => worker.terminate()));
    }

    _send(payload, transfer, worker = this._worker) {
        if (!this.alive) {
            return Promise.reject(new QuarrowError(Codes.INVALID_HANDLE, 'Closed or stale session'));
        }
        const id = this._nextRequest++;
        return new Promise((resolve, reject) => {
            this._pending.set(id, { resolve, reject });
            this.hold();
            worker.postMessage(payload(id), transfer);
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
        // The other thread serves nobody any more.
        this._workers().forEach((worker) => worker.terminate());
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
