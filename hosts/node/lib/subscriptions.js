'use strict';
// Per-device and per-key handlers over one capture of the session. The capture takes the families
// that have subscribers; strokes that no subscriber blocks pass on to the system.
const { keyCode, KEY_E0 } = require('./keys');
const { KINDS } = require('./device_numbers');
const { invalidArgument, checkedOptions } = require('./errors');

const ALL = 0xffff;

class Subscriptions {
    // host.start(options) starts the session's capture with these options and answers it.
    constructor(host) {
        this._host = host;
        this._entries = new Set();
        this._capture = null;
        this._kinds = '';
        this._change = Promise.resolve();
    }

    async add(kind, device, key, handler, options) {
        const { block = false } = checkedOptions(
            options,
            ['block'],
            kind === 'keyboard' ? 'onKey' : 'onMouse',
        );
        if (typeof handler !== 'function') {
            throw invalidArgument('handler must be a function');
        }
        let code = null;
        let extended = null;
        if (kind === 'keyboard' && key !== null) {
            if (typeof key === 'number') {
                code = key;
            } else {
                const known = keyCode(key);
                code = known?.code;
                extended = known?.extended ?? null;
            }
            if (!Number.isInteger(code) || code < 0 || code > 0xffff) {
                throw invalidArgument(`Unknown key ${JSON.stringify(key)}`);
            }
        }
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
        this._change = this._change
            .catch(() => {})
            .then(async () => {
                const kinds = KINDS.filter((kind) => [...this._entries].some((entry) => entry.kind === kind));
                const wanted = kinds.join(',');
                if (wanted === this._kinds) {
                    return;
                }
                if (this._capture !== null) {
                    await this._capture.stop();
                    this._capture = null;
                }
                this._kinds = '';
                if (kinds.length === 0) {
                    return;
                }
                const filters = Object.fromEntries(kinds.map((kind) => [kind, ALL]));
                this._capture = await this._host.start({
                    filters,
                    onStroke: (event) => this._dispatch(event),
                });
                this._kinds = wanted;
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
                const extended = (event.stroke.state & KEY_E0) !== 0;
                if (
                    entry.code !== event.stroke.code ||
                    (entry.extended !== null && entry.extended !== extended)
                ) {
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
