'use strict';
// The session's own thread. Every library call of a session runs here, one after another, so that the
// library's per-thread record of the last outcome belongs to this session's caller alone, calls never
// meet each other inside the library, and a blocking "wait" never holds up the host's event loop.
const { parentPort, workerData } = require('node:worker_threads');
const koffi = require('koffi');

const library = koffi.load(workerData.library);
const release = library.func('void node_quarrow_json_free(void *response)');
// A response text converted to a JavaScript string and then handed back to the library that made it.
const Response = koffi.disposable('QuarrowResponse', 'str', release);
const openSession = library.func('uint32_t node_quarrow_json_open(_Out_ uint64_t *session)');
const callSession = library.func('node_quarrow_json_call', Response, ['uint64_t', 'const void *', 'uint32_t']);
const closeSession = library.func('uint32_t node_quarrow_json_close(uint64_t session)');
let control = null;
try {
    control = library.func('quarrow_sim_control', Response, ['const void *', 'uint32_t']);
} catch {
    // A library without the simulated machine: the product DLL on Windows.
}

// Operations that report a failure of the capture layer only through "last_error".
const reportsThroughLastError = new Set([
    'get_precedence', 'set_precedence', 'get_filter', 'set_filter', 'wait', 'receive', 'send',
    'hardware_id', 'cancel', 'installed', 'receive_all', 'send_all', 'exchange',
]);

let session = 0;

// Runs one request text; its length is counted in UTF-8 bytes, never in JavaScript characters.
function requestText(text) {
    const bytes = Buffer.from(text, 'utf8');
    return callSession(session, bytes, bytes.length);
}

function request(operation, args) {
    return requestText(JSON.stringify({ operation, arguments: args ?? {} }));
}

const LAST_ERROR = JSON.stringify({ operation: 'last_error', arguments: {} });

// Answers one call, "id\noperation\nrequest", with "id\nresponse", followed by "\nlast error" where the
// operation reports failures through it; a missing response is the text null.
function answer(message) {
    const first = message.indexOf('\n');
    const second = message.indexOf('\n', first + 1);
    const operation = message.slice(first + 1, second);
    const text = requestText(message.slice(second + 1));
    const head = message.slice(0, first + 1);
    if (!reportsThroughLastError.has(operation) || text === null || !text.startsWith('{"ok":true')) {
        parentPort.postMessage(head + (text === null ? 'null' : text));
    } else {
        parentPort.postMessage(head + text + '\n' + requestText(LAST_ERROR));
    }
}


// The capture loop: wait, take a batch, post it to the host's handler and go on waiting; the handler's
// answers come back in the order of the batches and are sent in that order. While answers are
// outstanding the loop waits at most 1 ms at a time, so that an answer that arrives meanwhile is sent
// without delay worth noticing.
const capture = {
    active: false,
    stopping: false,
    stopRequest: null,
    outstanding: 0,
    generation: 0,
    timeout: 20,
    limit: 64,
};

// Batches in the host's hands at most; beyond that the strokes wait in the library's queues.
const MAX_OUTSTANDING = 32;

function post(message) {
    parentPort.postMessage(message);
}

function parse(text) {
    return text === null ? null : JSON.parse(text);
}

function scheduleStep() {
    setImmediate(captureStep, capture.generation);
}

function captureStep(generation) {
    if (!capture.active || capture.stopping || generation !== capture.generation ||
        capture.outstanding >= MAX_OUTSTANDING) {
        return;
    }
    try {
        const timeout = capture.outstanding > 0 ? Math.min(1, capture.timeout) : capture.timeout;
        const waited = parse(request('wait', { timeout }));
        const failure = failureOf(waited, 'wait', (result) => result.device !== 0);
        if (failure) {
            stopCapture(failure);
            return;
        }
        const device = waited.result.device;
        if (device !== 0) {
            const text = request('receive', { device, limit: capture.limit });
            // A success with strokes goes to the host as the response text itself.
            if (text !== null && text.startsWith('{"ok":true') && !text.endsWith('"strokes":[]}}')) {
                capture.outstanding += 1;
                post({ type: 'strokes', device, text });
            } else {
                const receiveFailure = failureOf(parse(text), 'receive', (result) => result.strokes.length !== 0);
                if (receiveFailure) {
                    stopCapture(receiveFailure);
                    return;
                }
            }
        }
        scheduleStep();
    } catch (error) {
        stopCapture({ code: 31, message: String(error && error.message) });
    }
}

// A failure of a capture step, read the way the package's methods read it. A result that `succeeded`
// vouches for (not the neutral value of a failure) needs no look at the last error.
function failureOf(response, operation, succeeded) {
    if (response === null) {
        return { code: 8, message: `No response to ${operation}` };
    }
    if (!response.ok) {
        return { code: response.code, message: response.message };
    }
    if (succeeded(response.result)) {
        return null;
    }
    const last = parse(requestText(LAST_ERROR));
    if (last && last.ok && last.result.code !== 0) {
        return { code: last.result.code, message: last.result.message, lastError: last.result };
    }
    return null;
}

function stopCapture(failure) {
    const wasActive = capture.active;
    const stopRequest = capture.stopRequest;
    capture.active = false;
    capture.stopping = false;
    capture.stopRequest = null;
    capture.outstanding = 0;
    if (wasActive) {
        post({ type: 'capture_ended', failure: failure ?? null });
    }
    if (stopRequest !== null) {
        post({ type: 'reply', id: stopRequest });
    }
}

// One "send" of a device's strokes given as JSON array texts; answers its failure or null.
function sendArrays(device, arrays, count) {
    const strokes = arrays.length === 1 ? arrays[0] : `[${arrays.map((text) => text.slice(1, -1)).join(',')}]`;
    const text = requestText(`{"operation":"send","arguments":{"device":${device},"strokes":${strokes}}}`);
    return failureOf(parse(text), 'send', (result) => result.accepted === count);
}

// Sends what the handler passed on for one batch, in order. `answers` are the handler's answers, each
// a JSON array text of at most 1,024 strokes with its count; consecutive answers share a send. A send
// that the library refuses has sent nothing, so its answers are then sent one by one, and only those
// that are refused themselves are lost (and reported).
function captureReply(device, answers) {
    const failures = [];
    let group = [];
    let count = 0;
    const flush = () => {
        if (group.length === 0) {
            return;
        }
        const failure = sendArrays(device, group.map((answer) => answer.text), count);
        if (failure !== null && failure.lastError === undefined && group.length > 1) {
            for (const answer of group) {
                const single = sendArrays(device, [answer.text], answer.count);
                if (single !== null) {
                    failures.push(single);
                }
            }
        } else if (failure !== null) {
            failures.push(failure);
        }
        group = [];
        count = 0;
    };
    for (const answer of answers) {
        if (count + answer.count > 1024) {
            flush();
        }
        group.push(answer);
        count += answer.count;
    }
    flush();
    for (const failure of failures) {
        post({ type: 'capture_error', failure });
    }
    const wasFull = capture.outstanding >= MAX_OUTSTANDING;
    capture.outstanding -= 1;
    if (capture.stopping && capture.outstanding === 0) {
        stopCapture(null);
    } else if (wasFull) {
        scheduleStep();
    }
}

// Passes every stroke still queued on to the system, oldest first, once capture has ended.
function drain() {
    let passed = 0;
    for (;;) {
        const waited = parse(request('wait', { timeout: 0 }));
        if (!waited || !waited.ok || waited.result.device === 0) {
            return { passed };
        }
        const device = waited.result.device;
        const received = parse(request('receive', { device, limit: 1024 }));
        if (!received || !received.ok || received.result.strokes.length === 0) {
            return { passed };
        }
        const sent = parse(request('send', { device, strokes: received.result.strokes }));
        if (!sent || !sent.ok) {
            return { passed, failure: sent ? { code: sent.code, message: sent.message } : null };
        }
        passed += sent.result.accepted;
    }
}

parentPort.on('message', (message) => {
    if (typeof message === 'string') {
        answer(message);
        return;
    }
    switch (message.type) {
        case 'open': {
            const out = [0];
            const code = openSession(out);
            session = code === 0 ? out[0] : 0;
            post({ type: 'reply', id: message.id, code, session: String(session), control: control !== null });
            break;
        }
        case 'control': {
            const text = Buffer.from(message.request, 'utf8');
            post({ type: 'reply', id: message.id, text: control(text, text.length) });
            break;
        }
        case 'capture_start':
            capture.timeout = message.timeout;
            capture.limit = message.limit;
            capture.active = true;
            capture.stopping = false;
            capture.outstanding = 0;
            capture.generation += 1;
            scheduleStep();
            post({ type: 'reply', id: message.id });
            break;
        case 'capture_reply':
            if (capture.active && capture.outstanding > 0) {
                captureReply(message.device, message.answers);
            }
            break;
        case 'drain':
            post({ type: 'reply', id: message.id, ...drain() });
            break;
        case 'capture_stop':
            // Batches in the host's hands are sent first.
            if (capture.active && capture.outstanding > 0) {
                capture.stopping = true;
                capture.stopRequest = message.id;
            } else {
                stopCapture(null);
                post({ type: 'reply', id: message.id });
            }
            break;
        case 'close': {
            stopCapture(null);
            const code = session === 0 ? 0 : closeSession(session);
            session = 0;
            post({ type: 'reply', id: message.id, code });
            parentPort.close();
            break;
        }
        default:
            post({ type: 'reply', id: message.id, error: `Unknown message ${message.type}` });
    }
});
