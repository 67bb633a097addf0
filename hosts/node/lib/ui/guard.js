'use strict';
// Who may talk to the page's server. The page can inject input and change the rules, so every request
// must come from this launch's page, in a browser of the user who started it:
//   - the server listens on 127.0.0.1 only;
//   - the Host header names the loopback address or "localhost" with our port: a name that resolves
//     to 127.0.0.1 by DNS rebinding comes with its own Host and is refused;
//   - an Origin, and a Sec-Fetch-Site that browsers send, must be our own: another site's page cannot
//     reach the server even with the token;
//   - every request carries the launch's token: the page and its assets in the query ("?token="), the
//     API calls and the event stream in the X-Quarrow-Token header (which a cross-site request cannot
//     send without a preflight that the server never answers with CORS headers);
//   - on Linux, a connection from a process of another user is refused (lib/ui/peer.js).
const crypto = require('node:crypto');
const { peerUid } = require('./peer');

const TOKEN_HEADER = 'x-quarrow-token';

function newToken() {
    return crypto.randomBytes(24).toString('hex');
}

function sameToken(given, token) {
    if (typeof given !== 'string' || given.length !== token.length) {
        return false;
    }
    return crypto.timingSafeEqual(Buffer.from(given), Buffer.from(token));
}

// The checks of one server: `port` once it listens, `token` of the launch.
class Guard {
    constructor(token) {
        this.token = token;
        this.port = 0;
        // Requests refused, by reason, for the log and for tests.
        this.refused = new Map();
    }

    _refuse(reason) {
        this.refused.set(reason, (this.refused.get(reason) ?? 0) + 1);
        return reason;
    }

    hosts() {
        return [`127.0.0.1:${this.port}`, `localhost:${this.port}`];
    }

    origins() {
        return this.hosts().map((host) => `http://${host}`);
    }

    // A connection from another user's process, where the system can tell: its reason, or null.
    connection(socket) {
        const uid = peerUid(socket);
        if (uid === null || typeof process.getuid !== 'function') {
            return null;
        }
        return uid === process.getuid() ? null : this._refuse('another user');
    }

    // Why a request is refused, or null when it may go on. `api`: a call or the event stream, whose
    // token travels in the header; otherwise the page or an asset, with the token in the query.
    request(request, url, api) {
        const host = request.headers.host;
        if (!this.hosts().includes(host)) {
            return this._refuse('host');
        }
        const origin = request.headers.origin;
        if (origin !== undefined && !this.origins().includes(origin)) {
            return this._refuse('origin');
        }
        const site = request.headers['sec-fetch-site'];
        if (site !== undefined && site !== 'same-origin' && site !== 'none') {
            return this._refuse('site');
        }
        const given = api ? request.headers[TOKEN_HEADER] : url.searchParams.get('token');
        if (!sameToken(given, this.token)) {
            return this._refuse('token');
        }
        return null;
    }

    // Every upgrade (a WebSocket) is refused: the page uses none.
    upgrade() {
        return this._refuse('upgrade');
    }
}

module.exports = { Guard, newToken, TOKEN_HEADER };
