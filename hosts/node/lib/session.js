'use strict';
// A session of the library, whose every call runs on a thread of its own (lib/session_thread.js).
const { QuarrowError, Codes, invalidArgument, checkedOptions } = require('./errors');
const { resolveLibrary, loadLibrary } = require('./library_path');
const { checkVersion } = require('./version');
const { parseHardwareId, normalizeHex } = require('./hardware_id');
const { DEVICE_NUMBERS, KINDS, isDevice, kindOf } = require('./device_numbers');
const { envelopeResult } = require('./response');
const { sessionThread } = require('./thread_link');
const { Simulator } = require('./simulator');
const { Capture } = require('./capture');
const { StrokeStream } = require('./stroke_stream');
const rulesMethods = require('./rules');

// Sessions still open, closed synchronously when the process exits.
const openSessions = new Set();

// Libraries stay loaded on this thread for the life of the process, whatever the session threads do:
// unloading would end the library's own state (its session ids, the simulated machine). This thread
// closes a forgotten session at exit and runs the simulated machine's control calls, on koffi's own
// threads, so that they never wait behind the session's capture loop.
const loadedLibraries = new Map();

function keepLoaded(library) {
    let entry = loadedLibraries.get(library);
    if (entry === undefined) {
        const koffi = require('koffi');
        const handle = loadLibrary(koffi, library);
        const release = handle.func('void node_quarrow_json_free(void *response)');
        const Response = koffi.disposable('QuarrowControlResponse', 'str', release);
        let control = null;
        try {
            control = handle.func('quarrow_sim_control', Response, ['const void *', 'uint32_t']);
        } catch {
            // A library without the simulated machine: the product DLL on Windows.
        }
        entry = { handle, control, close: handle.func('uint32_t node_quarrow_json_close(uint64_t session)') };
        loadedLibraries.set(library, entry);
    }
    return entry;
}

// One control request on one of koffi's threads: answers its response text, or null.
function controlCall(control, text) {
    const bytes = Buffer.from(text, 'utf8');
    return new Promise((resolve, reject) => {
        control.async(bytes, bytes.length, (error, answer) => (error ? reject(error) : resolve(answer)));
    });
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

const FIND_CRITERIA = ['kind', 'vid', 'pid', 'interface', 'collection', 'hardwareId'];
// The message of a second capture: capture(), onKey and onMouse share the session's one capture.
const ONE_CAPTURE =
    'A capture is already running in this session: capture() and the subscriptions of onKey and onMouse ' +
    'share its one capture, so stop the capture (or end the subscriptions) first';

class Session {
    // Internal: sessions come from open().
    constructor(thread, library, id, control) {
        this._thread = thread;
        this._library = library;
        this._id = id;
        this._closing = null;
        this._closed = false;
        this._libraryClosed = false;
        this._capture = null;
        this._captureOwner = null;
        this._subscriptions = null;
        this._identities = new Map();
        this.simulator = control === null ? null : new Simulator((request) => controlCall(control, request));
        thread.serve(this);
    }

    // Opens the process's session: `library` is an absolute path, else the library that the installed
    // package carries for this platform (or, in a checkout, the repository's build).
    static async open(options) {
        const { library } = checkedOptions(options, ['library'], 'open');
        const resolved = resolveLibrary(library);
        const { control } = keepLoaded(resolved);
        const thread = sessionThread(resolved);
        const opened = await thread.request({ type: 'open' });
        if (opened.code !== 0) {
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
        const session = new Session(
            thread,
            resolved,
            BigInt(opened.session),
            opened.control ? control : null,
        );
        openSessions.add(session);
        installExitHook();
        const refusal = await checkVersion(
            { call: async (request) => (await thread.call('version', request)).text },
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
            throw invalidArgument('operation must be a string');
        }
        const answer = await this._call(operation, JSON.stringify({ operation, arguments: args }));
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
    async exchange(entries = [], options) {
        const { timeout = 0, limit = 1 } = checkedOptions(options, ['timeout', 'limit'], 'exchange');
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
        const answer = await this._call(
            'installed',
            JSON.stringify({ operation: 'installed', arguments: {} }),
        );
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
    // interface (the MI_xx number), collection (the Colxx number), hardwareId (exact, case-insensitive);
    // null when none does.
    async find(criteria = {}) {
        const wanted = checkedCriteria(criteria);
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

    // Captures strokes and hands each to `onStroke` (see Capture). One capture runs at a time, and the
    // subscriptions of onKey and onMouse are one.
    async capture(options) {
        return this._startCapture(options, 'capture');
    }

    // The strokes as an async iterator (lib/stroke_stream.js), with the guarantees of capture(): the
    // capture starts at the loop's first step and stops when the loop ends.
    strokes(options) {
        return new StrokeStream((settings) => this._startCapture(settings, 'strokes'), options);
    }

    async _startCapture(options, owner) {
        if (this._capture !== null) {
            throw new QuarrowError(Codes.BUSY, ONE_CAPTURE, {
                operation: owner === 'subscriptions' ? 'subscribe' : owner,
            });
        }
        if (this.closed) {
            throw new QuarrowError(Codes.INVALID_HANDLE, 'Closed or stale session');
        }
        const thread = this._thread;
        const capture = new Capture(
            {
                start: async (settings, port) =>
                    (await thread.request({ type: 'capture_start', settings, port }, [port])).failure,
                stop: () => thread.request({ type: 'capture_stop' }),
                drained: () => thread.request({ type: 'capture_drained' }),
            },
            {
                known: (device) => this._identities.get(device),
                lookUp: (device) => this.identity(device).catch(() => null),
            },
            options,
        );
        this._capture = capture;
        this._captureOwner = owner;
        try {
            await capture.start();
        } catch (error) {
            this._capture = null;
            throw error;
        }
        thread.hold();
        capture.done.finally(() => {
            thread.release();
            if (this._capture === capture) {
                this._capture = null;
            }
        });
        return capture;
    }

    // Calls handler(event) for the strokes of one key on one keyboard (null: any keyboard); with
    // {block: true} the key never reaches the system. Answers a function that ends the subscription.
    async onKey(device, key, handler, options) {
        if (device !== null && (!isDevice(device) || kindOf(device) !== 'keyboard')) {
            throw invalidArgument(
                `onKey takes a keyboard, device 1..10 or null, not ${JSON.stringify(device)}`,
            );
        }
        return this._subscriptionSet().add('keyboard', device, key, handler, options);
    }

    // Calls handler(event) for the strokes of one mouse (null: any mouse); {block: true} keeps them
    // from the system.
    async onMouse(device, handler, options) {
        if (device !== null && (!isDevice(device) || kindOf(device) !== 'mouse')) {
            throw invalidArgument(
                `onMouse takes a mouse, device 11..20 or null, not ${JSON.stringify(device)}`,
            );
        }
        return this._subscriptionSet().add('mouse', device, null, handler, options);
    }

    // Rules that the capture thread applies itself (lib/rules.js, docs/rules.md).
    async setRules(document, options) {
        return rulesMethods.setRules(this, document, options);
    }
    async rules() {
        return rulesMethods.getRules(this);
    }
    async clearRules() {
        return rulesMethods.clearRules(this);
    }
    async simulateRules(document, timeline, options) {
        return rulesMethods.simulateRules(this, document, timeline, options);
    }

    _subscriptionSet() {
        if (this._subscriptions === null) {
            const { Subscriptions } = require('./subscriptions');
            this._subscriptions = new Subscriptions({
                start: (options) => this._startCapture(options, 'subscriptions'),
            });
        }
        return this._subscriptions;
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
                let stopFailure = null;
                if (this._capture !== null) {
                    await this._capture.stop().catch((error) => {
                        stopFailure = error;
                    });
                }
                const answer = await this._thread.request({ type: 'close' }).catch(() => ({ code: 6 }));
                this._libraryClosed = true;
                this._closed = true;
                openSessions.delete(this);
                this._thread.serve(null);
                if (answer.code !== 0 && answer.code !== 6) {
                    throw new QuarrowError(answer.code, 'Cannot close the session', { operation: 'close' });
                }
                if (stopFailure !== null) {
                    throw stopFailure;
                }
            })();
        }
        return this._closing;
    }

    // At process exit no message can reach the session's thread any more: the library's close export,
    // called from this thread, waits for a call in progress and then closes.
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

    // The session's thread has ended: the library's session is closed from here.
    threadEnded() {
        this._closeAtExit();
        openSessions.delete(this);
    }

    _call(operation, request) {
        if (this._closed) {
            return Promise.reject(new QuarrowError(Codes.INVALID_HANDLE, 'Closed or stale session'));
        }
        return this._thread.call(operation, request);
    }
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
    return { device, kind: kindOf(device), hardwareId, ...parseHardwareId(hardwareId) };
}

// find()'s criteria, checked: an unknown part or kind is refused rather than ignored.
function checkedCriteria(criteria) {
    if (criteria === null || typeof criteria !== 'object') {
        throw invalidArgument('find takes an object of criteria');
    }
    for (const key of Object.keys(criteria)) {
        if (!FIND_CRITERIA.includes(key)) {
            throw invalidArgument(`Unknown criterion ${key} of find: ${FIND_CRITERIA.join(', ')}`);
        }
    }
    const wanted = { ...criteria };
    if (wanted.kind !== undefined && !KINDS.includes(wanted.kind)) {
        throw invalidArgument(`Unknown kind ${JSON.stringify(wanted.kind)} of find: keyboard or mouse`);
    }
    if (wanted.vid !== undefined) {
        wanted.vid = normalizeHex(wanted.vid, 'vid');
    }
    if (wanted.pid !== undefined) {
        wanted.pid = normalizeHex(wanted.pid, 'pid');
    }
    for (const part of ['interface', 'collection']) {
        if (
            wanted[part] !== undefined &&
            !(Number.isInteger(wanted[part]) && wanted[part] >= 0 && wanted[part] <= 0xff)
        ) {
            throw invalidArgument(`${part} must be a number 0..255`);
        }
    }
    if (wanted.hardwareId !== undefined && typeof wanted.hardwareId !== 'string') {
        throw invalidArgument('hardwareId must be a text');
    }
    return wanted;
}

function matches(entry, wanted) {
    for (const part of ['kind', 'vid', 'pid', 'interface', 'collection']) {
        if (wanted[part] !== undefined && entry[part] !== wanted[part]) {
            return false;
        }
    }
    return (
        wanted.hardwareId === undefined || entry.hardwareId.toUpperCase() === wanted.hardwareId.toUpperCase()
    );
}

function open(options) {
    return Session.open(options);
}

module.exports = { Session, open };
