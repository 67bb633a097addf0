'use strict';
// The capture loop on the session's capture thread. One "exchange" call per round sends on what the
// host's handler has answered so far, waits for input (a wait that gives way to the session's calls, so
// that they never wait behind it) and takes the next batch of strokes of all devices, in
// arrival order. Each batch goes to the host at once, as the text "seq\nexpires\nresponse" on the
// capture's port, and the loop goes on taking: it never leaves strokes in the library's queue because the
// handler is slow. The host answers on the same port, {seq, from, answers}, for the strokes of one batch
// from `from` on, in order. Strokes the host has not answered by their batch's deadline, or beyond the
// number of strokes the loop holds for the host, pass on unchanged, in their place in the order: a slow
// handler delays input by the deadline at most and loses none of it.
//
// An answer is {entries, original}: the entry texts {"device":N,"stroke":{...}} of what the handler passed
// on for one stroke, and, when the handler changed the stroke, the entry of the stroke as it came, which
// passes on instead when the library refuses the answer.
const { receiveMessageOnPort } = require('node:worker_threads');
const { MAX_SEND, entryText } = require('./strokes');
const { exchangeSummary, parseResponse, countEntries } = require('./response');

// While the host holds strokes the loop waits 1 ms at a time, so that answers go out without a delay
// worth noticing; an idle loop waits as long as the capture allows (at most the 100 ms of "exchange").
const ANSWER_WAIT = 1;
// How long a drained() waits for the simulated machine to settle.
const SETTLE_TIMEOUT = 5000;
// Codes of a send that falls short because capture has stopped (closed, the script's queue overflowed,
// cancelled or revoked, the context closed): nothing more can be sent.
const STOPPED = new Set([6, 87, 111, 995]);
const DEVICE_GONE = 1167;
const LAST_ERROR = '{"operation":"last_error","arguments":{}}';

// Answers in groups of at most MAX_SEND entries, in order; an answer longer than that goes in parts,
// and one that drops its stroke (no entries) needs no send.
function groupAnswers(answers) {
    const groups = [];
    let group = null;
    for (const answer of answers.flatMap(inParts)) {
        const count = answer.entries.length;
        if (group === null || group.count + count > MAX_SEND) {
            group = { answers: [], count: 0 };
            groups.push(group);
        }
        group.answers.push(answer);
        group.count += count;
    }
    return groups;
}

function inParts(answer) {
    if (answer.entries.length === 0) {
        return [];
    }
    if (answer.entries.length <= MAX_SEND) {
        return [answer];
    }
    const parts = [];
    for (let start = 0; start < answer.entries.length; start += MAX_SEND) {
        parts.push({ entries: answer.entries.slice(start, start + MAX_SEND) });
    }
    return parts;
}

function entriesOf(group) {
    return group.answers.map((answer) => answer.entries.join(',')).join(',');
}

class CaptureLoop {
    // requestText(text) runs one request of the session on this thread and answers its response text
    // (or null); settle(text), where the library has the simulated machine, runs one control request.
    // capturing(running), when given, hears when the loop starts and ends.
    constructor({ requestText, settle, capturing = () => {} }) {
        this._requestText = requestText;
        this._settle = settle;
        this._capturing = capturing;
        this._active = false;
        this._generation = 0;
        this._port = null;
        this._timer = null;
        this._immediate = false;
    }

    // Sets the filters and starts taking strokes; answers null, or the failure of a filter.
    // settings: filters {keyboard, mouse}, limit (strokes per batch), wait (longest wait, ms), deadline
    // (ms a stroke waits for its answer), held (strokes held for the host at most).
    start(settings, port) {
        this.end();
        this._settings = settings;
        this._kinds = Object.keys(settings.filters);
        this._capturing(true);
        for (const kind of this._kinds) {
            const failure = this._setFilter(kind, settings.filters[kind]);
            if (failure !== null) {
                this._resetFilters();
                this._capturing(false);
                return failure;
            }
        }
        this._port = port;
        // Batches in the host's hands, oldest first: {seq, text, expires, count, covered, entries}.
        this._batches = [];
        this._nextSeq = 1;
        this._held = 0;
        this._overflowing = false;
        // Answers to send, in order.
        this._pending = [];
        this._drainWaiters = [];
        this._stopReply = null;
        // Devices whose strokes were refused as disconnected.
        this._gone = new Set();
        this._active = true;
        this._generation += 1;
        const generation = this._generation;
        // An answer that arrives while the loop is between rounds with nothing else to do wakes it.
        port.on('message', (message) => {
            if (generation === this._generation && this._active) {
                this._answered(message);
                if (this._stopReply !== null) {
                    this._schedule();
                }
            }
        });
        this._schedule();
        return null;
    }

    // Ends the capture once the host's strokes are answered or their deadlines passed: sends everything,
    // sets the filters back to 0 and passes on what is still queued; reply({failures}) follows.
    stop(reply) {
        if (!this._active) {
            reply({ failures: [] });
            return;
        }
        this._stopReply = reply;
        this._schedule();
    }

    // Calls done() once every stroke produced so far (on the simulated machine: once it has settled) has
    // been handled or passed on and sent.
    drained(done) {
        if (!this._active) {
            done();
            return;
        }
        if (this._settle !== null) {
            this._settle(`{"action":"settle","timeout":${SETTLE_TIMEOUT}}`);
        }
        this._drainWaiters.push(done);
        this._schedule();
    }

    // Ends the capture at once, answered or not: the session is closing.
    end() {
        if (this._active) {
            this._finish(null);
        }
    }

    // Runs the next step once: at once (after the messages that wait), or after `delay` ms. One step is
    // pending at most, however many causes ask for it.
    _schedule(delay = 0) {
        if (this._immediate) {
            return;
        }
        if (this._timer !== null) {
            clearTimeout(this._timer);
            this._timer = null;
        }
        // The one pending step runs for whichever capture is active by then.
        const run = () => {
            if (this._active) {
                this._step();
            }
        };
        if (delay > 0) {
            this._timer = setTimeout(() => {
                this._timer = null;
                run();
            }, delay);
        } else {
            this._immediate = true;
            setImmediate(() => {
                this._immediate = false;
                run();
            });
        }
    }

    _step() {
        try {
            this._takeAnswers();
            this._expire();
            if (this._stopReply !== null) {
                this._stopStep();
                return;
            }
            // A drained() looks at once whether the library still queues strokes.
            const draining = this._drainWaiters.length > 0;
            const took = this._round(draining ? 0 : this._waitFor());
            if (
                draining &&
                !took &&
                this._active &&
                this._batches.length === 0 &&
                this._pending.length === 0
            ) {
                const waiters = this._drainWaiters;
                this._drainWaiters = [];
                waiters.forEach((done) => done());
            }
            if (this._active) {
                this._schedule();
            }
        } catch (error) {
            this._finish({ code: 31, message: `Capture loop failed: ${error && error.message}` });
        }
    }

    // The longest wait of the next round: to the earliest deadline of a batch in the host's hands.
    _waitFor() {
        if (this._batches.length === 0) {
            return this._settings.wait;
        }
        const left = this._batches[0].expires - Date.now();
        return Math.max(0, Math.min(ANSWER_WAIT, Math.ceil(left)));
    }

    // While stopping, nothing more is taken: the answers that come are sent, the rest waits for its
    // deadline, then what is still queued passes on and the filters go back to 0.
    _stopStep() {
        this._sendNow(this._pending.splice(0));
        if (!this._active) {
            return;
        }
        if (this._batches.length > 0) {
            this._schedule(Math.max(1, Math.min(5, Math.ceil(this._batches[0].expires - Date.now()))));
            return;
        }
        // What is queued passes on before the filters go back to 0, so that a stroke read after that (which
        // goes straight on) cannot overtake it; what was queued in between passes on after.
        this._drainQueue();
        this._resetFilters();
        this._drainQueue();
        const reply = this._stopReply;
        this._finish(null);
        reply({});
    }

    // One exchange; answers whether it took strokes.
    _round(timeout) {
        const groups = groupAnswers(this._pending.splice(0));
        const riding = groups.pop() ?? null;
        for (const group of groups) {
            if (!this._sendGroup(group)) {
                return false;
            }
        }
        const strokes = riding === null ? '' : entriesOf(riding);
        const started = Date.now();
        const text = this._requestText(
            `{"operation":"exchange","arguments":{"give_way":true,"limit":${this._settings.limit},"strokes":[${strokes}],"timeout":${timeout}}}`,
        );
        let summary = exchangeSummary(text);
        if (summary === null) {
            const response = parseResponse(text);
            if (response !== null && !response.ok && riding !== null) {
                // The library refused the request, so nothing was sent: one of the answers is refused.
                this._sendGroup(riding);
                return false;
            }
            if (response === null || !response.ok) {
                this._finish(this._failureOf(response, 'exchange'));
                return false;
            }
            summary = { accepted: response.result.accepted, taken: response.result.strokes.length > 0 };
        }
        if (riding !== null && summary.accepted < riding.count) {
            // A send that falls short ends the call before it waits: the rest is sent on its own.
            this._shortSent(riding, summary.accepted);
            return false;
        }
        if (summary.taken) {
            this._deliver(text);
            return true;
        }
        // Nothing taken: the wait timed out, or capture has stopped, which the last error tells. A call
        // that waited its whole timeout met a capture that still runs (a stopped one answers at once).
        if (timeout > 1 && Date.now() - started >= timeout - 1) {
            return false;
        }
        const failure = this._lastErrorFailure('exchange');
        if (failure !== null && failure.code !== 0) {
            this._finish(failure);
        }
        return false;
    }

    _deliver(text) {
        const seq = this._nextSeq++;
        const expires = Date.now() + this._settings.deadline;
        const count = countEntries(text);
        this._batches.push({ seq, text, expires, count, covered: 0, entries: null });
        this._held += count;
        this._port.postMessage(`${seq}\n${expires}\n${text}`);
    }

    _takeAnswers() {
        for (;;) {
            const received = receiveMessageOnPort(this._port);
            if (received === undefined) {
                return;
            }
            this._answered(received.message);
        }
    }

    // The host's answers for the strokes of batch `seq` from `from` on. Strokes before them that are
    // still unanswered the host has let go of (their deadline passed): they pass on unchanged first.
    _answered({ seq, from, answers }) {
        while (this._batches.length > 0 && this._batches[0].seq < seq) {
            this._passOn(this._batches.shift());
        }
        const batch = this._batches[0];
        if (batch === undefined || batch.seq !== seq) {
            return;
        }
        if (from > batch.covered) {
            this._passOn(batch, from);
        }
        const fresh = answers.slice(batch.covered - from);
        for (const answer of fresh) {
            this._pending.push(answer);
        }
        batch.covered += fresh.length;
        this._held -= fresh.length;
        if (batch.covered >= batch.count) {
            this._batches.shift();
            this._overflowing = false;
        }
    }

    // Batches whose deadline passed, and the oldest beyond the number held for the host, pass on unchanged.
    _expire() {
        const now = Date.now();
        while (this._batches.length > 0 && this._batches[0].expires <= now) {
            this._passOn(this._batches.shift());
        }
        let passed = 0;
        while (this._batches.length > 1 && this._held > this._settings.held) {
            const batch = this._batches.shift();
            passed += batch.count - batch.covered;
            this._passOn(batch);
        }
        if (passed > 0 && !this._overflowing) {
            this._overflowing = true;
            this._port.postMessage({ type: 'overflow', passed, held: this._settings.held });
        }
    }

    // The strokes of a batch from its first unanswered one up to `until` (default: all) pass on unchanged.
    _passOn(batch, until = batch.count) {
        if (batch.covered >= until) {
            return;
        }
        if (batch.entries === null) {
            batch.entries = JSON.parse(batch.text).result.strokes;
        }
        for (let index = batch.covered; index < until; index++) {
            const { device, stroke } = batch.entries[index];
            this._pending.push({ entries: [entryText(device, stroke)] });
        }
        this._held -= until - batch.covered;
        batch.covered = until;
    }

    // Sends answers through "send_all"; answers false when capture has stopped.
    _sendNow(answers) {
        for (const group of groupAnswers(answers)) {
            if (!this._sendGroup(group)) {
                return false;
            }
        }
        return true;
    }

    // One "send_all" of a group. When the library refuses it, nothing was sent: its answers go one by
    // one, and a refused answer is reported and its stroke passes on as it came. A send that falls short
    // is retried for what follows the refused stroke. Answers false when capture has stopped.
    _sendGroup(group) {
        const response = parseResponse(
            this._requestText(`{"operation":"send_all","arguments":{"strokes":[${entriesOf(group)}]}}`),
        );
        if (response === null) {
            this._report({
                code: 8,
                message: 'The library produced no response to send_all',
                operation: 'send',
            });
            return true;
        }
        if (!response.ok) {
            if (group.answers.length > 1) {
                return group.answers.every((answer) =>
                    this._sendGroup({ answers: [answer], count: answer.entries.length }),
                );
            }
            const [answer] = group.answers;
            this._report({
                code: response.code,
                message: `The library refused an answer of the handler: ${response.message}`,
                operation: 'send',
            });
            if (answer.original === undefined) {
                return true;
            }
            return this._sendGroup({ answers: [{ entries: [answer.original] }], count: 1 });
        }
        if (response.result.accepted >= group.count) {
            return true;
        }
        return this._shortSent(group, response.result.accepted);
    }

    // A send of `group` that took its first `accepted` entries: the next one was refused. A device that is
    // gone refuses the rest of its strokes too; everything else that follows is sent again. Answers false
    // when capture has stopped.
    _shortSent(group, accepted) {
        const failure = this._lastErrorFailure('send', accepted) ?? {
            code: 31,
            message: 'A send fell short',
            operation: 'send',
            accepted,
        };
        if (STOPPED.has(failure.code)) {
            this._finish(failure);
            return false;
        }
        const entries = group.answers.flatMap((answer) => answer.entries);
        let rest = entries.slice(accepted + 1);
        if (failure.code === DEVICE_GONE) {
            // Reported once per device and capture: every later stroke of it meets the same.
            const device = JSON.parse(entries[accepted]).device;
            const prefix = `{"device":${device},`;
            rest = rest.filter((entry) => !entry.startsWith(prefix));
            if (!this._gone.has(device)) {
                this._gone.add(device);
                this._report({
                    ...failure,
                    message: `Strokes for device ${device} cannot be sent: ${failure.message}`,
                });
            }
        } else {
            this._report(failure);
        }
        if (rest.length === 0) {
            return true;
        }
        return this._sendGroup({ answers: [{ entries: rest }], count: rest.length });
    }

    // Strokes still queued once the filters are 0 pass on to the system, oldest first.
    _drainQueue() {
        for (;;) {
            const response = parseResponse(
                this._requestText(`{"operation":"receive_all","arguments":{"limit":${MAX_SEND}}}`),
            );
            if (response === null || !response.ok || response.result.strokes.length === 0) {
                return;
            }
            const answers = response.result.strokes.map(({ device, stroke }) => ({
                entries: [entryText(device, stroke)],
            }));
            if (!this._sendNow(answers)) {
                return;
            }
        }
    }

    _setFilter(kind, filter) {
        const response = parseResponse(
            this._requestText(`{"operation":"set_filter","arguments":{"filter":${filter},"kind":"${kind}"}}`),
        );
        if (response === null || !response.ok) {
            return this._failureOf(response, 'set_filter');
        }
        const failure = this._lastErrorFailure('set_filter');
        return failure !== null && failure.code !== 0 ? failure : null;
    }

    _resetFilters() {
        for (const kind of this._kinds) {
            this._requestText(`{"operation":"set_filter","arguments":{"filter":0,"kind":"${kind}"}}`);
        }
    }

    _report(failure) {
        this._port?.postMessage({ type: 'error', failure });
    }

    _failureOf(response, operation) {
        if (response === null) {
            return { code: 8, message: `The library produced no response to ${operation}`, operation };
        }
        return { code: response.code, message: response.message, operation };
    }

    // The session's last error as a failure (code 0 when there is none), or null when it cannot be read.
    _lastErrorFailure(operation, accepted) {
        const last = parseResponse(this._requestText(LAST_ERROR));
        if (last === null || !last.ok) {
            return null;
        }
        const failure = {
            code: last.result.code,
            message: last.result.message,
            lastError: last.result,
            operation,
        };
        if (accepted !== undefined) {
            failure.accepted = accepted;
        }
        return failure;
    }

    // Ends the capture; a failure (or null when it was asked to end) goes to the host with the number of
    // strokes that it held and that could not be sent.
    _finish(failure) {
        if (!this._active) {
            return;
        }
        this._active = false;
        if (this._timer !== null) {
            clearTimeout(this._timer);
            this._timer = null;
        }
        const lost = this._held + this._pending.reduce((sum, answer) => sum + answer.entries.length, 0);
        this._pending = [];
        this._batches = [];
        this._held = 0;
        if (failure !== null) {
            this._resetFilters();
        }
        this._capturing(false);
        const port = this._port;
        this._port = null;
        port.postMessage({ type: 'ended', failure, lost: failure === null ? 0 : lost });
        const waiters = this._drainWaiters;
        this._drainWaiters = [];
        waiters.forEach((done) => done());
        if (this._stopReply !== null && failure !== null) {
            const reply = this._stopReply;
            this._stopReply = null;
            reply({});
        }
        this._stopReply = null;
    }
}

module.exports = { CaptureLoop, groupAnswers };
