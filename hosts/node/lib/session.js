'use strict';
// A session of the library, whose every call runs on a worker thread of its own.
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { QuarrowError } = require('./errors');
const { resolveLibrary, loadLibrary } = require('./library_path');
const { checkVersion } = require('./version');
const { parseHardwareId, normalizeHex } = require('./hardware_id');
const { Simulator } = require('./simulator');
const { Capture } = require('./capture');

const DEVICE_NUMBERS = Array.from({ length: 20 }, (_, index) => index + 1);

// Sessions still open, closed synchronously when the process exits.
const openSessions = new Set();

// Libraries stay loaded on this thread for the life of the process, whatever the session threads do:
// unloading would end the library's own state (its session ids, the simulated machine).
const loadedLibraries = new Map();

function keepLoaded(library) {
    let entry = loadedLibraries.get(library);
    if (entry === undefined) {
        const koffi = require('koffi');
        const handle = loadLibrary(koffi, library);
        entry = { handle, close: handle.func('uint32_t node_quarrow_json_close(uint64_t session)') };
        loadedLibraries.set(library, entry);
    }
    return entry;
}
let exitHookInstalled = false;

function installExitHook() {
    if (exitHookInstalled) {
        return;
    }
    exitHookInstalled = true;
    process.on('exit', () => {
        for (const session of openSessions) {
            session._closeAtExit();
        }
    });
}

class Session {
    constructor(worker, library, id, hasControl) {
        this._worker = worker;
        this._library = library;
        this._id = id;
        this._nextRequest = 1;
        this._pending = new Map();
        this._closing = null;
        this._closed = false;
        this._libraryClosed = false;
        this._capture = null;
        this._identities = new Map();
        this.simulator = hasControl ? new Simulator((request) => this._post({ type: 'control', request })) : null;
        worker.on('message', (message) => this._receive(message));
        worker.on('error', (error) => this._fail(error));
        worker.on('exit', () => {
            // A thread that ended without closing leaves the library's session to this thread.
            this._closeAtExit();
            this._fail(new QuarrowError(6, 'Closed or stale session'));
        });
        worker.unref();
    }

    // Opens the process's session: `library` is an absolute path, else the DLL beside the package
    // (Windows) or the Linux build.
    static async open({ library } = {}) {
        const resolved = resolveLibrary(library);
        keepLoaded(resolved);
        const worker = new Worker(path.join(__dirname, 'worker.js'), { workerData: { library: resolved } });
        const opened = await new Promise((resolve, reject) => {
            const onMessage = (message) => {
                worker.off('error', onError);
                resolve(message);
            };
            const onError = (error) => {
                worker.off('message', onMessage);
                reject(error);
            };
            worker.once('message', onMessage);
            worker.once('error', onError);
            worker.postMessage({ type: 'open', id: 0 });
        });
        if (opened.code !== 0) {
            await worker.terminate();
            const messages = {
                87: 'Invalid session pointer',
                170: 'A session is already open in this process',
                534: 'Session ids are used up',
                8: 'Cannot open a session',
            };
            throw new QuarrowError(opened.code, messages[opened.code] ?? 'Cannot open a session', {
                operation: 'open',
            });
        }
        const session = new Session(worker, resolved, BigInt(opened.session), opened.control);
        openSessions.add(session);
        installExitHook();
        const refusal = await checkVersion(
            { call: async (request) => (await session._callText('version', request)).text },
            resolved,
        );
        if (refusal !== null) {
            await session.close();
            throw refusal;
        }
        return session;
    }

    get id() {
        return this._id;
    }

    // The absolute path of the loaded library.
    get library() {
        return this._library;
    }

    get closed() {
        return this._closed || this._closing !== null;
    }

    // Runs one operation and answers its result; a failure, or a failure that the capture layer
    // recorded as the last error, rejects with a QuarrowError.
    async call(operation, args = {}) {
        if (typeof operation !== 'string') {
            throw new TypeError('operation must be a string');
        }
        const answer = await this._callText(operation, JSON.stringify({ operation, arguments: args }));
        return resultOf(operation, answer);
    }

    // The operations of the library, one method each.
    async check(device) {
        return this.call('check', { device });
    }
    async checkStroke(device, stroke) {
        return (await this.call('check_stroke', { device, stroke })).stroke;
    }
    async initialize() {
        await this.call('initialize');
    }
    // The operation "close": destroys the interception context; the session stays open.
    async closeContext() {
        await this.call('close');
    }
    async getPrecedence(device) {
        return (await this.call('get_precedence', { device })).precedence;
    }
    async setPrecedence(device, precedence) {
        await this.call('set_precedence', { precedence, device });
    }
    async getFilter(device) {
        return (await this.call('get_filter', { device })).filter;
    }
    async setFilter(kind, filter) {
        await this.call('set_filter', { kind, filter });
    }
    async wait(timeout = 0) {
        return (await this.call('wait', { timeout })).device;
    }
    async receive(device, limit = 1) {
        return (await this.call('receive', { device, limit })).strokes;
    }
    async send(device, strokes) {
        return (await this.call('send', { device, strokes: Array.isArray(strokes) ? strokes : [strokes] }))
            .accepted;
    }
    // For hosts at high rates. The oldest queued strokes of all devices in arrival order, up to `limit`:
    // [{device, stroke}, ...].
    async receiveAll(limit = 1) {
        return (await this.call('receive_all', { limit })).strokes;
    }
    // Strokes of several devices, [{device, stroke}, ...], sent in order; answers the count accepted.
    async sendAll(entries) {
        return (await this.call('send_all', { strokes: entries })).accepted;
    }
    // Sends `entries` (none is fine), then waits up to `timeout` ms and takes up to `limit` strokes of all
    // devices: {accepted, strokes: [{device, stroke}, ...]}.
    async exchange(entries = [], { timeout = 0, limit = 1 } = {}) {
        return this.call('exchange', { strokes: entries, timeout, limit });
    }
    async hardwareId(device) {
        return (await this.call('hardware_id', { device })).hardware_id;
    }
    async cancel() {
        await this.call('cancel');
    }
    // Whether the driver is there; when it is not, lastError() tells why.
    async installed() {
        const answer = await this._callText('installed', JSON.stringify({ operation: 'installed', arguments: {} }));
        return envelopeResult('installed', answer.text).installed;
    }
    // The record of the session's previous capture-layer call: {code, message}.
    async lastError() {
        return this.call('last_error');
    }

    // Devices 1 to 20 that are present, with their kind, hardware ID and its parts.
    async devices() {
        const list = [];
        for (const device of DEVICE_NUMBERS) {
            const hardwareId = await this.hardwareId(device);
            if (hardwareId !== '') {
                list.push(describeDevice(device, hardwareId));
            }
        }
        this._identities = new Map(list.map((entry) => [entry.device, entry]));
        return list;
    }

    // The first present device that matches every given part: kind ("keyboard" or "mouse"), vid, pid,
    // interface (the MI_xx number), hardwareId (exact, case-insensitive); null when none does.
    async find(criteria = {}) {
        const wanted = { ...criteria };
        if (wanted.vid !== undefined) {
            wanted.vid = normalizeHex(wanted.vid, 'vid');
        }
        if (wanted.pid !== undefined) {
            wanted.pid = normalizeHex(wanted.pid, 'pid');
        }
        for (const entry of await this.devices()) {
            if (matches(entry, wanted)) {
                return entry;
            }
        }
        return null;
    }

    // The identity of one device, from the last listing or asked for now.
    async identity(device) {
        let entry = this._identities.get(device);
        if (entry === undefined) {
            const hardwareId = await this.hardwareId(device);
            entry = describeDevice(device, hardwareId);
            if (hardwareId !== '') {
                this._identities.set(device, entry);
            }
        }
        return entry;
    }

    // Captures strokes and hands each to `onStroke` (see Capture). One capture runs at a time.
    async capture(options) {
        if (this._capture !== null) {
            throw new QuarrowError(170, 'A capture is already running in this session');
        }
        const capture = new Capture(this, options);
        this._capture = capture;
        try {
            await capture.start();
        } catch (error) {
            this._capture = null;
            throw error;
        }
        capture.done.finally(() => {
            if (this._capture === capture) {
                this._capture = null;
            }
        });
        return capture;
    }

    // Calls handler(event) for the strokes of one key on one device (null: any keyboard); with
    // {block: true} the key never reaches the system. Answers a function that ends the subscription.
    async onKey(device, code, handler, options = {}) {
        return this._subscriptions().add('keyboard', device, code, handler, options);
    }

    // Calls handler(event) for the strokes of one mouse (null: any mouse); {block: true} keeps them
    // from the system.
    async onMouse(device, handler, options = {}) {
        return this._subscriptions().add('mouse', device, null, handler, options);
    }

    _subscriptions() {
        if (this._subscriptionSet === undefined) {
            const { Subscriptions } = require('./subscriptions');
            this._subscriptionSet = new Subscriptions(this);
        }
        return this._subscriptionSet;
    }

    // Closes the session: ends a running capture, passes on what is still queued and releases the
    // library's session. Calling it again answers the same promise.
    close() {
        if (this._closing === null && this._closed) {
            // The session thread is gone already (the process is ending, or the thread failed).
            this._closing = Promise.resolve();
        }
        if (this._closing === null) {
            this._closing = (async () => {
                try {
                    if (this._capture !== null) {
                        await this._capture.stop();
                    }
                } finally {
                    const answer = await this._post({ type: 'close' });
                    this._libraryClosed = true;
                    this._closed = true;
                    openSessions.delete(this);
                    if (answer.code !== 0 && answer.code !== 6) {
                        throw new QuarrowError(answer.code, 'Cannot close the session', { operation: 'close' });
                    }
                }
            })();
        }
        return this._closing;
    }

    // At process exit no message can reach the worker any more: the library's close export, called
    // from this thread, waits for a call in progress and then closes.
    _closeAtExit() {
        if (this._libraryClosed) {
            return;
        }
        this._libraryClosed = true;
        this._closed = true;
        try {
            keepLoaded(this._library).close(this._id);
        } catch {
            // Nothing more can be done while the process ends.
        }
    }

    // Posts what `payload` builds for a new request id and answers the worker's reply.
    _request(payload, transfer) {
        if (this._closed) {
            return Promise.reject(new QuarrowError(6, 'Closed or stale session'));
        }
        const id = this._nextRequest++;
        return new Promise((resolve, reject) => {
            if (this._pending.size === 0) {
                this._worker.ref();
            }
            this._pending.set(id, { resolve, reject });
            this._worker.postMessage(payload(id), transfer);
        });
    }

    // Posts a message object; `transfer` lists ports that move to the session's thread with it.
    _post(message, transfer) {
        return this._request((id) => {
            message.id = id;
            return message;
        }, transfer);
    }

    // A call travels as one text, "id\noperation\nrequest", and its answer as "id\nresponse" with
    // "\nlast error" after it where the operation reports through it: a compact JSON text holds no
    // line break, and a text crosses to the other thread faster than an object.
    _callText(operation, request) {
        return this._request((id) => `${id}\n${operation}\n${request}`);
    }

    _settle(id) {
        const entry = this._pending.get(id);
        this._pending.delete(id);
        if (this._pending.size === 0 && (this._capture === null || !this._capture.running)) {
            this._worker.unref();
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
        if (message.type !== 'reply') {
            if (this._capture !== null) {
                this._capture._message(message);
            }
            return;
        }
        const entry = this._settle(message.id);
        if (entry === undefined) {
            return;
        }
        if (message.error !== undefined) {
            entry.reject(new Error(message.error));
        } else {
            entry.resolve(message);
        }
    }

    _fail(error) {
        this._closed = true;
        openSessions.delete(this);
        for (const [id, entry] of this._pending) {
            this._pending.delete(id);
            entry.reject(error);
        }
    }
}

// The result of a response text, or the QuarrowError that it carries.
function envelopeResult(operation, text) {
    if (text === null) {
        throw new QuarrowError(8, 'The library produced no response', { operation });
    }
    const response = JSON.parse(text);
    if (!response.ok) {
        throw new QuarrowError(response.code, response.message, { operation });
    }
    return response.result;
}

function resultOf(operation, answer) {
    const result = envelopeResult(operation, answer.text);
    if (answer.lastError !== undefined && operation !== 'installed') {
        const lastError = envelopeResult('last_error', answer.lastError);
        if (lastError.code !== 0) {
            const error = new QuarrowError(lastError.code, lastError.message, { operation, lastError });
            if (operation === 'send' || operation === 'send_all' || operation === 'exchange') {
                error.accepted = result.accepted;
            }
            throw error;
        }
    }
    return result;
}

function describeDevice(device, hardwareId) {
    return {
        device,
        kind: device <= 10 ? 'keyboard' : 'mouse',
        hardwareId,
        ...parseHardwareId(hardwareId),
    };
}

function matches(entry, wanted) {
    if (wanted.kind !== undefined && entry.kind !== wanted.kind) {
        return false;
    }
    if (wanted.vid !== undefined && entry.vid !== wanted.vid) {
        return false;
    }
    if (wanted.pid !== undefined && entry.pid !== wanted.pid) {
        return false;
    }
    if (wanted.interface !== undefined && entry.interface !== wanted.interface) {
        return false;
    }
    if (wanted.collection !== undefined && entry.collection !== wanted.collection) {
        return false;
    }
    if (wanted.hardwareId !== undefined && entry.hardwareId.toUpperCase() !== wanted.hardwareId.toUpperCase()) {
        return false;
    }
    return true;
}

function open(options) {
    return Session.open(options);
}

module.exports = { Session, open, envelopeResult };
