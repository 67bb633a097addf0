'use strict';
// Turns at the library between a session's two threads (lib/session_thread.js): the calls thread, which
// makes the session's calls, and the capture thread, whose capture loop waits in the library for input.
// The library lets one call in at a time and refuses the others at once with 170; the loop's waits give
// way, ending as soon as a call has been refused. So a call of the calls thread is wanted (a cell both
// threads see) while it runs: the capture thread, before each of its calls, waits while a call is
// wanted, and a refused call is made again as soon as the capture thread says it waits. Either thread
// makes a refused call again (a refused call does nothing), for at most RETRY_LIMIT ms.
const WANTED = 0; // 1 while the calls thread makes a call
const PARKED = 1; // 1 while the capture thread waits for that call
const CAPTURING = 2; // 1 while the capture loop runs

const BUSY = '{"code":170,"message":"Another operation is active","ok":false}';
// The longest a refused call waits to be made again (the other thread should answer sooner).
const RETRY_WAIT = 2;
// How long a call refused over and over (a third caller of the library holds it) is made again.
const RETRY_LIMIT = 1000;
// A waiting capture thread looks at the cell again this often even without being woken.
const PARK_CHECK = 1000;

function sharedTurns() {
    return new SharedArrayBuffer(3 * Int32Array.BYTES_PER_ELEMENT);
}

class Turns {
    constructor(buffer) {
        this._cells = new Int32Array(buffer);
    }

    // Calls thread: runs body(call), where call(run) runs one library call, run() answering its
    // response text, and makes it again while the capture thread refuses it. Answers body's value.
    call(body) {
        const cells = this._cells;
        Atomics.store(cells, WANTED, 1);
        try {
            return body((run) => this._retried(run, () => Atomics.wait(cells, PARKED, 0, RETRY_WAIT)));
        } finally {
            Atomics.store(cells, WANTED, 0);
            Atomics.notify(cells, WANTED);
        }
    }

    // Capture thread: runs one library call, run() answering its response text, after any call of the
    // calls thread that is wanted, and again after one that refused it.
    captureCall(run) {
        return this._retried(
            () => {
                this._letCallsGo();
                return run();
            },
            () => Atomics.load(this._cells, WANTED) !== 0 || Atomics.wait(this._cells, WANTED, 0, RETRY_WAIT),
            true,
        );
    }

    // Capture thread: whether the capture loop runs, which the calls thread's retries look at.
    capturing(running) {
        Atomics.store(this._cells, CAPTURING, running ? 1 : 0);
        Atomics.notify(this._cells, PARKED);
    }

    _retried(run, pause, always = false) {
        const deadline = Date.now() + RETRY_LIMIT;
        for (;;) {
            const text = run();
            if (
                text !== BUSY ||
                (!always && Atomics.load(this._cells, CAPTURING) === 0) ||
                Date.now() >= deadline
            ) {
                return text;
            }
            pause();
        }
    }

    _letCallsGo() {
        const cells = this._cells;
        if (Atomics.load(cells, WANTED) === 0) {
            return;
        }
        Atomics.store(cells, PARKED, 1);
        Atomics.notify(cells, PARKED);
        while (Atomics.load(cells, WANTED) !== 0) {
            Atomics.wait(cells, WANTED, 1, PARK_CHECK);
        }
        Atomics.store(cells, PARKED, 0);
    }
}

module.exports = { Turns, sharedTurns };
