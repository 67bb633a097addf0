'use strict';
// The session's own thread. Every library call of a session runs here, one after another, so that the
// library's per-thread record of the last outcome belongs to this session's caller alone, calls never
// meet each other inside the library, and a blocking "wait" never holds up the host's event loop.
const { parentPort, workerData } = require('node:worker_threads');
const koffi = require('koffi');
const { CaptureLoop } = require('./capture_loop');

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

const capture = new CaptureLoop({ requestText, post });

function post(message) {
    parentPort.postMessage(message);
}

function parse(text) {
    return text === null ? null : JSON.parse(text);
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
            capture.start({
                timeout: message.timeout,
                limit: message.limit,
                replies: message.replies,
                deliver: (text) => post({ type: 'strokes', text }),
            });
            post({ type: 'reply', id: message.id });
            break;
        case 'drain':
            post({ type: 'reply', id: message.id, ...drain() });
            break;
        case 'capture_stop':
            // Batches in the host's hands are answered and sent first.
            capture.stop(() => post({ type: 'reply', id: message.id }));
            break;
        case 'close': {
            capture.end();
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
