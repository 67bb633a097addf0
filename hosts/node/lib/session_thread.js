'use strict';
// The session's own threads. Every library call of a session runs on one of two: the calls thread runs
// the session's calls one after another, so that the library's per-thread record of the last outcome
// belongs to the caller alone and a call never blocks the host's event loop; the capture thread runs the
// capture loop, whose "exchange" waits for input up to 100 ms. The loop's waits give way (docs/api.md,
// "give_way"): a call of the calls thread that meets one is refused, ends it, and is made again as soon
// as the capture thread has left the library, which then waits for it (lib/turns.js). Both serve one
// session after another: they load the library once and stay for the next session.
const { parentPort, workerData } = require('node:worker_threads');
const koffi = require('koffi');
const { CaptureLoop } = require('./capture_loop');
const { Turns } = require('./turns');

const library = koffi.load(workerData.library);
const release = library.func('void node_quarrow_json_free(void *response)');
// A response text converted to a JavaScript string and then handed back to the library that made it.
const Response = koffi.disposable('QuarrowResponse', 'str', release);
const openSession = library.func('uint32_t node_quarrow_json_open(_Out_ uint64_t *session)');
const callSession = library.func('node_quarrow_json_call', Response, [
    'uint64_t',
    'const void *',
    'uint32_t',
]);
const closeSession = library.func('uint32_t node_quarrow_json_close(uint64_t session)');
let control = null;
try {
    control = library.func('quarrow_sim_control', Response, ['const void *', 'uint32_t']);
} catch {
    // A library without the simulated machine: the product DLL on Windows.
}

// Operations that report a failure of the capture layer only through "last_error".
const reportsThroughLastError = new Set([
    'get_precedence',
    'set_precedence',
    'get_filter',
    'set_filter',
    'wait',
    'receive',
    'send',
    'hardware_id',
    'cancel',
    'installed',
    'receive_all',
    'send_all',
    'exchange',
    'set_rules',
    'get_rules',
    'clear_rules',
    'confirm_rules',
    'rules_state',
]);

let session = 0;
const turns = new Turns(workerData.turns);

// Runs one request text; its length is counted in UTF-8 bytes, never in JavaScript characters.
function requestText(text) {
    const bytes = Buffer.from(text, 'utf8');
    return callSession(session, bytes, bytes.length);
}

function controlText(text) {
    const bytes = Buffer.from(text, 'utf8');
    return control(bytes, bytes.length);
}

const LAST_ERROR = '{"operation":"last_error","arguments":{}}';

// Answers one call, "id\noperation\nrequest", with "id\nresponse", followed by "\nlast error" where the
// operation reports failures through it; a missing response is the text null. A compact JSON text holds
// no line break, and a text crosses between threads faster than an object.
// A call, and the "last_error" after it, is one turn: the capture thread stays out of the library
// until both are done.
function answer(message) {
    const first = message.indexOf('\n');
    const second = message.indexOf('\n', first + 1);
    const operation = message.slice(first + 1, second);
    const head = message.slice(0, first + 1);
    parentPort.postMessage(
        turns.call((call) => {
            const text = call(() => requestText(message.slice(second + 1)));
            if (!reportsThroughLastError.has(operation) || text === null || !text.startsWith('{"ok":true')) {
                return head + (text === null ? 'null' : text);
            }
            return head + text + '\n' + call(() => requestText(LAST_ERROR));
        }),
    );
}

// On the capture thread every call of the loop first lets a call of the calls thread go before it.
const capture = new CaptureLoop({
    requestText: (text) => turns.captureCall(() => requestText(text)),
    settle: control === null ? null : controlText,
    capturing: (running) => turns.capturing(running),
});

function reply(id, members) {
    parentPort.postMessage({ type: 'reply', id, ...members });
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
            if (code === 0) {
                session = out[0];
            }
            reply(message.id, { code, session: String(out[0]), control: control !== null });
            break;
        }
        case 'capture_start':
            session = BigInt(message.session);
            reply(message.id, { failure: capture.start(message.settings, message.port) });
            break;
        case 'capture_end':
            capture.end();
            reply(message.id, {});
            break;
        case 'capture_stop':
            // What the host still holds is answered (or its deadline passes) and sent first.
            capture.stop((outcome) => reply(message.id, outcome));
            break;
        case 'capture_drained':
            capture.drained(() => reply(message.id, {}));
            break;
        case 'close': {
            capture.end();
            const code = session === 0 ? 0 : closeSession(session);
            session = 0;
            reply(message.id, { code });
            break;
        }
        default:
            reply(message.id, { error: `Unknown message ${message.type}` });
    }
});
