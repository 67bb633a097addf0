'use strict';
// The capture loop on the session's thread. One "exchange" call per round sends on what the handler has
// answered so far, waits for input and takes the next batch of strokes of all devices, in arrival order;
// the batch goes to the host's handler at once and the loop goes on waiting. The handler's answers come
// back on a port of their own, one message per batch in the order of the batches, and are taken off
// that port right before each call, so that they ride on the next exchange without a trip through this
// thread's event loop. While answers are outstanding the loop waits at most 1 ms at a time, so that an
// answer that arrives meanwhile is sent without delay worth noticing.
const { receiveMessageOnPort } = require('node:worker_threads');

// Batches in the host's hands at most; beyond that the strokes wait in the library's queues.
const MAX_OUTSTANDING = 32;
// Strokes that one send takes at most.
const MAX_SEND = 1024;

const ACCEPTED = /^\{"ok":true,"result":\{"accepted":(\d+),/;

function parse(text) {
    return text === null ? null : JSON.parse(text);
}

// Answers in groups of at most MAX_SEND strokes, in order. An answer is {text, count}: the entries of
// what the handler passed on for one stroke, {"device":N,"stroke":{...}} joined by commas.
function groupAnswers(answers) {
    const groups = [];
    let group = null;
    for (const answer of answers) {
        if (group === null || group.count + answer.count > MAX_SEND) {
            group = { answers: [], count: 0 };
            groups.push(group);
        }
        group.answers.push(answer);
        group.count += answer.count;
    }
    return groups;
}

function entriesOf(answers) {
    return answers.map((answer) => answer.text).join(',');
}

class CaptureLoop {
    // requestText(text) runs one request on this thread and answers its response text (or null);
    // post(message) reaches the host; deliver(text) hands a batch, the response text of an exchange, to
    // the host's handler.
    constructor({ requestText, post }) {
        this._requestText = requestText;
        this._post = post;
        this._deliver = null;
        this.active = false;
        this._stopping = false;
        this._stopRequest = null;
        this._outstanding = 0;
        this._generation = 0;
        this._timeout = 20;
        this._limit = 64;
        this._answers = [];
        this._replies = null;
    }

    // replies: the port of the handler's answers; deliver(text): the way to the handler.
    start({ timeout, limit, replies, deliver }) {
        this._closeReplies();
        this._timeout = timeout;
        this._limit = limit;
        this._replies = replies;
        this._deliver = deliver;
        this._answers = [];
        this._outstanding = 0;
        this.active = true;
        this._stopping = false;
        this._generation += 1;
        const generation = this._generation;
        replies.on('message', (reply) => {
            if (generation === this._generation) {
                this._reply(reply);
            }
        });
        this._schedule();
    }

    // Ends the capture once the batches in the host's hands are answered and sent; `done()` follows.
    stop(done) {
        if (this.active) {
            this._takeReplies();
            this._sendAnswers();
        }
        if (this.active && this._outstanding > 0) {
            this._stopping = true;
            this._stopRequest = done;
            return;
        }
        this._end(null);
        done();
    }

    // Ends the capture at once, answered or not: the session is closing.
    end() {
        this._end(null);
    }

    _schedule() {
        setImmediate((generation) => this._step(generation), this._generation);
    }

    _step(generation) {
        if (!this.active || this._stopping || generation !== this._generation) {
            return;
        }
        try {
            this._takeReplies();
            if (this._outstanding >= MAX_OUTSTANDING) {
                // Strokes stay queued until the host answers; its answer schedules the next round.
                this._sendAnswers();
                return;
            }
            this._round();
        } catch (error) {
            this._end({ code: 31, message: String(error && error.message) });
        }
    }

    // One exchange: the last group of answers rides on it, any before it go by "send_all".
    _round() {
        const groups = groupAnswers(this._answers);
        this._answers = [];
        const riding = groups.pop() ?? null;
        for (const group of groups) {
            this._sendGroup(group);
        }
        const timeout = this._outstanding > 0 ? Math.min(1, this._timeout) : this._timeout;
        const strokes = riding === null ? '' : entriesOf(riding.answers);
        const text = this._requestText(
            `{"operation":"exchange","arguments":{"limit":${this._limit},"strokes":[${strokes}],"timeout":${timeout}}}`);
        const match = text === null ? null : ACCEPTED.exec(text);
        let accepted;
        let taken;
        if (match !== null) {
            accepted = Number(match[1]);
            taken = !text.endsWith('"strokes":[]}}');
        } else {
            const response = parse(text);
            if (response === null || !response.ok) {
                if (riding !== null && response !== null) {
                    // Nothing was sent: the library may have refused one of the answers.
                    this._sendOneByOne(riding);
                    this._schedule();
                } else {
                    this._end(this._failureOf(response, 'exchange', () => false));
                }
                return;
            }
            accepted = response.result.accepted;
            taken = response.result.strokes.length > 0;
        }
        if (riding !== null && accepted !== riding.count) {
            // The send fell short, so the call took nothing; the answers after the shortfall are lost.
            const failure = this._lastErrorFailure('send', accepted);
            this._post({ type: 'capture_error', failure: failure ?? { code: 31, message: 'A send fell short', accepted } });
            this._schedule();
            return;
        }
        if (taken) {
            this._outstanding += 1;
            this._deliver(text);
            this._schedule();
            return;
        }
        // Nothing taken: the wait timed out, or the capture ended, which the last error tells.
        const failure = this._lastErrorFailure('exchange');
        if (failure !== null && failure.code !== 0) {
            this._end(failure);
            return;
        }
        this._schedule();
    }

    _takeReplies() {
        if (this._replies === null) {
            return;
        }
        for (;;) {
            const received = receiveMessageOnPort(this._replies);
            if (received === undefined) {
                return;
            }
            this._answered(received.message);
        }
    }

    _answered(reply) {
        this._answers.push(...reply.answers);
        this._outstanding -= 1;
    }

    // A reply that the event loop brought while no round was running.
    _reply(reply) {
        if (!this.active || this._outstanding === 0) {
            return;
        }
        const wasFull = this._outstanding >= MAX_OUTSTANDING;
        this._answered(reply);
        if (this._stopping) {
            this._sendAnswers();
            if (this._outstanding === 0) {
                const done = this._stopRequest;
                this._end(null);
                done();
            }
        } else if (wasFull) {
            this._schedule();
        }
    }

    _sendAnswers() {
        const groups = groupAnswers(this._answers);
        this._answers = [];
        for (const group of groups) {
            this._sendGroup(group);
        }
    }

    // One "send_all" of a group; when the library refuses the group, nothing was sent, and its answers
    // go one by one, so that only those refused themselves are lost (and reported).
    _sendGroup(group) {
        const failure = this._sendEntries(entriesOf(group.answers), group.count);
        if (failure === null) {
            return;
        }
        if (failure.lastError === undefined && group.answers.length > 1) {
            this._sendOneByOne(group);
        } else {
            this._post({ type: 'capture_error', failure });
        }
    }

    _sendOneByOne(group) {
        for (const answer of group.answers) {
            const failure = this._sendEntries(answer.text, answer.count);
            if (failure !== null) {
                this._post({ type: 'capture_error', failure });
            }
        }
    }

    _sendEntries(entries, count) {
        const text = this._requestText(`{"operation":"send_all","arguments":{"strokes":[${entries}]}}`);
        return this._failureOf(parse(text), 'send', (result) => result.accepted === count);
    }

    // A failure of a capture step, read the way the package's methods read it. A result that `succeeded`
    // vouches for (not the neutral value of a failure) needs no look at the last error.
    _failureOf(response, operation, succeeded) {
        if (response === null) {
            return { code: 8, message: `No response to ${operation}` };
        }
        if (!response.ok) {
            return { code: response.code, message: response.message };
        }
        if (succeeded(response.result)) {
            return null;
        }
        const failure = this._lastErrorFailure(operation);
        return failure !== null && failure.code !== 0 ? failure : null;
    }

    // The session's last error as a failure (code 0 when there is none), or null when it cannot be read.
    _lastErrorFailure(operation, accepted) {
        const last = parse(this._requestText('{"operation":"last_error","arguments":{}}'));
        if (!last || !last.ok) {
            return null;
        }
        const failure = { code: last.result.code, message: last.result.message, lastError: last.result, operation };
        if (accepted !== undefined) {
            failure.accepted = accepted;
        }
        return failure;
    }

    _end(failure) {
        const wasActive = this.active;
        this.active = false;
        this._stopping = false;
        this._stopRequest = null;
        this._outstanding = 0;
        this._answers = [];
        this._closeReplies();
        if (wasActive) {
            this._post({ type: 'capture_ended', failure: failure ?? null });
        }
    }

    _closeReplies() {
        if (this._replies !== null) {
            this._replies.close();
            this._replies = null;
        }
    }
}

module.exports = { CaptureLoop, MAX_OUTSTANDING, MAX_SEND };
