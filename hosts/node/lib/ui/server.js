'use strict';
// The page's server: the page and its assets (from lib/ui/assets, nothing else), the API calls (POST
// /api/NAME with a JSON body, answered by the backend) and the event stream (GET /api/events, JSON
// lines). It serves no other file and starts no program: the backend reads and writes the rules file it
// was given at the start, and nothing else.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { Guard, newToken } = require('./guard');

const ASSETS = path.join(__dirname, 'assets');
const TYPES = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.json': 'application/json',
    '.svg': 'image/svg+xml',
};
// The page's assets by name, read at the start: a request can name only these.
const ASSET_NAMES = ['app.js', 'keyboard.js', 'form.js', 'style.css', 'favicon.svg'];
// A body of a call is a rules document, a cases file or a recording at most.
const MAX_BODY = 8 * 1024 * 1024;

const POLICY = [
    "default-src 'none'",
    "script-src 'self'",
    "style-src 'self'",
    "img-src 'self'",
    "connect-src 'self'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
].join('; ');

// Headers of every answer: no CORS header ever; no Referer that would carry the token elsewhere.
const COMMON = {
    'Content-Security-Policy': POLICY,
    'Referrer-Policy': 'no-referrer',
    'X-Content-Type-Options': 'nosniff',
    'X-Frame-Options': 'DENY',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Resource-Policy': 'same-origin',
    'Cache-Control': 'no-store',
};

function loadAssets() {
    const assets = new Map([['index.html', fs.readFileSync(path.join(ASSETS, 'index.html'), 'utf8')]]);
    for (const name of ASSET_NAMES) {
        assets.set(name, fs.readFileSync(path.join(ASSETS, name), 'utf8'));
    }
    assets.set('key_names.json', fs.readFileSync(path.join(__dirname, '..', 'key_names.json'), 'utf8'));
    return assets;
}

function send(response, status, type, body) {
    response.writeHead(status, { ...COMMON, 'Content-Type': `${type}; charset=utf-8` });
    response.end(body);
}

function refuse(response, reason) {
    send(response, 403, 'text/plain', `refused: ${reason}\n`);
}

function readBody(request) {
    return new Promise((resolve, reject) => {
        const parts = [];
        let size = 0;
        request.on('data', (part) => {
            size += part.length;
            if (size > MAX_BODY) {
                reject(new Error('the request is too large'));
                request.destroy();
                return;
            }
            parts.push(part);
        });
        request.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
        request.on('error', reject);
    });
}

// Starts the server on 127.0.0.1 (`port` 0 for any free one). `backend` answers calls:
// backend.call(name, body) -> result, backend.subscribe(write) -> unsubscribe. Answers {url, port,
// token, guard, close()}.
async function startServer(backend, { port = 0 } = {}) {
    const token = newToken();
    const guard = new Guard(token);
    const assets = loadAssets();
    const page = assets.get('index.html');
    const streams = new Set();

    const server = http.createServer(async (request, response) => {
        if (request.socket.refusedPeer) {
            refuse(response, request.socket.refusedPeer);
            request.socket.destroy();
            return;
        }
        let url;
        try {
            url = new URL(request.url, 'http://127.0.0.1');
        } catch {
            refuse(response, 'url');
            return;
        }
        const api = url.pathname.startsWith('/api/');
        const reason = guard.request(request, url, api);
        if (reason !== null) {
            refuse(response, reason);
            return;
        }
        if (!api) {
            serveAsset(response, request, url, assets, page, token);
            return;
        }
        const name = url.pathname.slice('/api/'.length);
        if (name === 'events' && request.method === 'GET') {
            openStream(request, response, backend, streams);
            return;
        }
        if (request.method !== 'POST' || request.headers['content-type'] !== 'application/json') {
            send(response, 405, 'text/plain', 'API calls are POST with a JSON body\n');
            return;
        }
        let body;
        try {
            body = JSON.parse(await readBody(request));
        } catch (error) {
            send(response, 400, 'application/json', JSON.stringify({ error: error.message }));
            return;
        }
        try {
            const result = await backend.call(name, body ?? {});
            send(response, 200, 'application/json', JSON.stringify(result ?? {}));
        } catch (error) {
            const status = error.status ?? 500;
            send(response, status, 'application/json', JSON.stringify({ error: error.message }));
        }
    });
    server.on('connection', (socket) => {
        socket.refusedPeer = guard.connection(socket);
        if (socket.refusedPeer !== null) {
            // Nothing is read from another user's connection; the answer says why.
            socket.end(
                `HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\nrefused: ${socket.refusedPeer}\n`,
            );
        }
    });
    server.on('upgrade', (request, socket) => {
        const reason = guard.upgrade();
        socket.end(`HTTP/1.1 403 Forbidden\r\nConnection: close\r\n\r\nrefused: ${reason}\n`);
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(port, '127.0.0.1', resolve);
    });
    guard.port = server.address().port;
    const url = `http://127.0.0.1:${guard.port}/?token=${token}`;
    return {
        url,
        port: guard.port,
        token,
        guard,
        async close() {
            for (const stream of streams) {
                stream.end();
            }
            server.closeAllConnections();
            await new Promise((resolve) => server.close(resolve));
        },
    };
}

function serveAsset(response, request, url, assets, page, token) {
    if (request.method !== 'GET') {
        send(response, 405, 'text/plain', 'the page and its assets are GET\n');
        return;
    }
    if (url.pathname === '/') {
        send(response, 200, 'text/html', page.replaceAll('{{token}}', token));
        return;
    }
    const name = url.pathname.slice(1);
    const body = assets.get(name);
    if (body === undefined || name === 'index.html') {
        send(response, 404, 'text/plain', 'no such asset\n');
        return;
    }
    send(response, 200, TYPES[path.extname(name)], body);
}

// The event stream: one JSON line per event, as long as the page keeps it open.
function openStream(request, response, backend, streams) {
    response.writeHead(200, { ...COMMON, 'Content-Type': 'application/x-ndjson; charset=utf-8' });
    response.flushHeaders();
    request.socket.setNoDelay(true);
    const write = (event) => response.write(`${JSON.stringify(event)}\n`);
    const unsubscribe = backend.subscribe(write);
    streams.add(response);
    const end = () => {
        streams.delete(response);
        unsubscribe();
    };
    request.on('close', end);
    response.on('close', end);
}

module.exports = { startServer, ASSET_NAMES, POLICY };
