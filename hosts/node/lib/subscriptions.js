'use strict';
// Per-device and per-key handlers over one capture of the session. The capture takes the families
// that have subscribers; strokes that no subscriber blocks pass on to the system.
const { keyCode } = require('./keys');
const { QuarrowError } = require('./errors');

const ALL = 0xffff;

class Subscriptions {
    constructor(session) {
        this._session = session;
        this._entries = new Set();
        this._capture = null;
        this._kinds = '';
        this._change = Promise.resolve();
    }

    async add(kind, device, key, handler, { block = false } = {}) {
        if (typeof handler !== 'function') {
            throw new TypeError('handler must be a function');
        }
        if (device !== null && !(Number.isInteger(device) && device >= 1 && device <= 20)) {
            throw new TypeError('device must be a device number 1..20 or null');
        }
        let code = null;
        if (kind === 'keyboard' && key !== null) {
            code = typeof key === 'number' ? key : keyCode(key)?.code;
            if (!Number.isInteger(code)) {
                throw new TypeError(`Unknown key ${JSON.stringify(key)}`);
            }
        }
        const extended = typeof key === 'string' ? keyCode(key).extended : null;
        const entry = { kind, device, code, extended, handler, block };
        this._entries.add(entry);
        try {
            await this._update();
        } catch (error) {
            this._entries.delete(entry);
            throw error;
        }
        return async () => {
            if (this._entries.delete(entry)) {
                await this._update();
            }
        };
    }

    // Restarts the capture when the families with subscribers change.
    _update() {
        // A failed change leaves the chain usable for the next one.
        this._change = this._change.catch(() => {}).then(async () => {
            const kinds = ['keyboard', 'mouse'].filter((kind) => [...this._entries].some((e) => e.kind === kind));
            const wanted = kinds.join(',');
            if (wanted === this._kinds) {
                return;
            }
            if (this._capture !== null) {
                await this._capture.stop();
                this._capture = null;
            }
            this._kinds = wanted;
            if (kinds.length === 0) {
                return;
            }
            if (this._session._capture !== null) {
                this._kinds = '';
                throw new QuarrowError(170, 'A capture is already running in this session');
            }
            const filters = Object.fromEntries(kinds.map((kind) => [kind, ALL]));
            this._capture = await this._session.capture({ filters, onStroke: (event) => this._dispatch(event) });
        });
        return this._change;
    }

    async _dispatch(event) {
        let blocked = false;
        for (const entry of this._entries) {
            if (entry.kind !== event.kind || (entry.device !== null && entry.device !== event.device)) {
                continue;
            }
            if (entry.code !== null) {
                const extended = (event.stroke.state & 0x02) !== 0;
                if (entry.code !== event.stroke.code || (entry.extended !== null && entry.extended !== extended)) {
                    continue;
                }
            }
            await entry.handler(event);
            blocked = blocked || entry.block;
        }
        return blocked ? null : event.stroke;
    }
}

module.exports = { Subscriptions };
