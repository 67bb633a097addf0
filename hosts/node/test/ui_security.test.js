'use strict';
// The rules page's server as an attacker meets it: another site's page, a DNS-rebound name, a request
// without the token or with a wrong one, a WebSocket from another site, another local user's process,
// a path that climbs out of the assets. None of them may reach a call; the page's own requests must.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const net = require('node:net');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { quarrow } = require('./machine');
const { ownerIn } = require('../lib/ui/peer');

// One raw HTTP request: {status, headers, body}; a connection closed without an answer is status 0.
function request(port, { method = 'GET', path: target = '/', headers = {}, body, address = '127.0.0.1' }) {
    return new Promise((resolve) => {
        const sent = http.request(
            { host: address, port, method, path: target, headers, setHost: false },
            (response) => {
                let text = '';
                response.on('data', (part) => {
                    text += part;
                });
                response.on('end', () =>
                    resolve({ status: response.statusCode, headers: response.headers, body: text }),
                );
            },
        );
        sent.on('error', (error) => resolve({ status: 0, error }));
        if (body !== undefined) {
            sent.write(body);
        }
        sent.end();
    });
}

async function openPage(t) {
    const session = await quarrow.open();
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quarrow-ui-'));
    const file = path.join(folder, 'rules.json');
    fs.writeFileSync(file, '{"devices": []}\n');
    fs.writeFileSync(path.join(folder, 'secret.txt'), 'not for the page\n');
    const ui = await quarrow.openUi({ session, file, demo: true });
    // Every call that reaches the backend, whatever it is.
    const reached = [];
    const call = ui.backend.call.bind(ui.backend);
    ui.backend.call = (name, body) => {
        reached.push(name);
        return call(name, body);
    };
    const subscribe = ui.backend.subscribe.bind(ui.backend);
    ui.backend.subscribe = (write) => {
        reached.push('events');
        return subscribe(write);
    };
    t.after(async () => {
        await ui.close();
        await session.close();
        fs.rmSync(folder, { recursive: true, force: true });
    });
    const host = `127.0.0.1:${ui.port}`;
    const own = { Host: host, 'X-Quarrow-Token': ui.token, 'Content-Type': 'application/json' };
    return { ui, session, reached, host, own, folder };
}

test("no request without the page's host, origin and token reaches a call", async (t) => {
    const { ui, session, reached, host, own } = await openPage(t);
    const typing = JSON.stringify({ entries: ['1: A'] });
    const wrong = `${ui.token.slice(0, -1)}${ui.token.endsWith('0') ? '1' : '0'}`;
    const cases = [
        ['a foreign Host', { Host: `evil.example:${ui.port}` }],
        ['a DNS-rebound name', { Host: `rebind.attacker.test:${ui.port}` }],
        ['our address on another port', { Host: '127.0.0.1:1' }],
        // Node's server itself answers 400 to an HTTP/1.1 request without a Host.
        ['no Host', { Host: '' }, 400],
        ['a foreign Origin', { Origin: 'http://evil.example' }],
        ['another port of this machine as Origin', { Origin: 'http://127.0.0.1:1' }],
        ['a null Origin', { Origin: 'null' }],
        ['a cross-site fetch', { 'Sec-Fetch-Site': 'cross-site' }],
        ['a same-site fetch from another port', { 'Sec-Fetch-Site': 'same-site' }],
        ['no token', { 'X-Quarrow-Token': undefined }],
        ['a wrong token', { 'X-Quarrow-Token': wrong }],
        ['a token of another length', { 'X-Quarrow-Token': `${ui.token}0` }],
    ];
    for (const [what, change, status = 403] of cases) {
        const headers = { ...own, ...change };
        for (const [name, value] of Object.entries(headers)) {
            if (value === undefined || value === '') {
                delete headers[name];
            }
        }
        for (const target of ['/api/type', '/api/state']) {
            const answer = await request(ui.port, { method: 'POST', path: target, headers, body: typing });
            assert.equal(answer.status, status, `${what}: ${target}`);
        }
        const stream = await request(ui.port, { path: '/api/events', headers });
        assert.equal(stream.status, status, `${what}: the event stream`);
    }
    // The token in the query opens the page, never a call: a call's token travels in its header.
    const inQuery = await request(ui.port, {
        method: 'POST',
        path: `/api/type?token=${ui.token}`,
        headers: { Host: host, 'Content-Type': 'application/json' },
        body: typing,
    });
    assert.equal(inQuery.status, 403);
    for (const target of ['/', '/app.js', '/key_names.json']) {
        assert.equal((await request(ui.port, { path: target, headers: { Host: host } })).status, 403, target);
        assert.equal(
            (await request(ui.port, { path: `${target}?token=${wrong}`, headers: { Host: host } })).status,
            403,
            target,
        );
    }
    assert.deepEqual(reached, []);
    await session.simulator.settle({ timeout: 1000 });
    assert.deepEqual((await session.simulator.systemInput()).records, []);

    // The same requests with everything in place do reach it: the refusals above are the checks'.
    const typed = await request(ui.port, { method: 'POST', path: '/api/type', headers: own, body: typing });
    assert.deepEqual([typed.status, JSON.parse(typed.body)], [200, { typed: 2 }]);
    const page = await request(ui.port, {
        path: `/?token=${ui.token}`,
        headers: { Host: `localhost:${ui.port}` },
    });
    assert.equal(page.status, 200);
    assert.deepEqual(reached, ['type']);
});

test('a WebSocket is refused, from another site or not', async (t) => {
    const { ui, reached, host } = await openPage(t);
    const upgrade = (origin) =>
        new Promise((resolve) => {
            const socket = net.connect(ui.port, '127.0.0.1', () => {
                socket.write(
                    `GET /api/events?token=${ui.token} HTTP/1.1\r\nHost: ${host}\r\nOrigin: ${origin}\r\n` +
                        'Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n' +
                        `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nX-Quarrow-Token: ${ui.token}\r\n\r\n`,
                );
            });
            let text = '';
            socket.on('data', (part) => {
                text += part;
            });
            socket.on('close', () => resolve(text));
        });
    for (const origin of ['http://evil.example', `http://${host}`]) {
        const answer = await upgrade(origin);
        assert.match(answer, /^HTTP\/1\.1 403 /, origin);
        assert.doesNotMatch(answer, /101 Switching/);
    }
    assert.deepEqual(reached, []);
    assert.equal(ui.guard.refused.get('upgrade'), 2);
});

test("answers carry the content policy and never a CORS header; only the page's assets are served", async (t) => {
    const { ui, host, own, folder } = await openPage(t);
    const preflight = await request(ui.port, {
        method: 'OPTIONS',
        path: '/api/state',
        headers: {
            Host: host,
            Origin: 'http://evil.example',
            'Access-Control-Request-Method': 'POST',
            'Access-Control-Request-Headers': 'x-quarrow-token',
        },
    });
    const page = await request(ui.port, { path: `/?token=${ui.token}`, headers: { Host: host } });
    const state = await request(ui.port, { method: 'POST', path: '/api/state', headers: own, body: '{}' });
    assert.equal(preflight.status, 403);
    assert.deepEqual([page.status, state.status], [200, 200]);
    for (const answer of [preflight, page, state]) {
        assert.deepEqual(
            Object.keys(answer.headers).filter((name) => name.startsWith('access-control-')),
            [],
        );
        assert.match(answer.headers['content-security-policy'], /script-src 'self';/);
        assert.doesNotMatch(answer.headers['content-security-policy'], /unsafe/);
        assert.equal(answer.headers['referrer-policy'], 'no-referrer');
    }
    // The page holds no inline script, which the policy would refuse anyway.
    assert.doesNotMatch(page.body, /<script(?![^>]*\ssrc=)[^>]*>/);
    const climbs = [
        '/../package.json',
        '/%2e%2e/package.json',
        '/%2e%2e%2fsession.js',
        '/assets/../../session.js',
        '/index.html',
        '/ui/server.js',
        `/${encodeURIComponent(path.join(folder, 'secret.txt'))}`,
    ];
    for (const target of climbs) {
        const separator = target.includes('?') ? '&' : '?';
        const answer = await request(ui.port, {
            path: `${target}${separator}token=${ui.token}`,
            headers: { Host: host },
        });
        assert.equal(answer.status, 404, target);
        assert.doesNotMatch(answer.body, /not for the page|"name"/);
    }
    // Saving writes the rules file the page was started with, whatever a request names.
    const saved = await request(ui.port, {
        method: 'POST',
        path: '/api/save',
        headers: own,
        body: JSON.stringify({ text: '{"devices": [ ]}\n', file: path.join(folder, 'secret.txt') }),
    });
    assert.equal(saved.status, 200);
    assert.equal(fs.readFileSync(path.join(folder, 'secret.txt'), 'utf8'), 'not for the page\n');
    assert.equal(fs.readFileSync(path.join(folder, 'rules.json'), 'utf8'), '{"devices": [ ]}\n');
    // The server listens on 127.0.0.1 alone: another loopback address finds nobody.
    const elsewhere = await request(ui.port, {
        path: `/?token=${ui.token}`,
        headers: { Host: host },
        address: '127.0.0.2',
    });
    assert.equal(elsewhere.status, 0);
});

const root = process.getuid?.() === 0;
test(
    'a process of another local user is refused, with the right token',
    {
        skip:
            process.platform !== 'linux'
                ? 'only Linux tells a process who owns the other end of a loopback connection'
                : !root && 'needs root to start a process as another user',
    },
    async (t) => {
        const { ui, reached, own } = await openPage(t);
        const script = `
            const http = require('node:http');
            const sent = http.request({ host: '127.0.0.1', port: ${ui.port}, method: 'POST', path: '/api/type',
                headers: ${JSON.stringify(own)} }, (response) => {
                let text = '';
                response.on('data', (part) => { text += part; });
                response.on('end', () => { console.log(response.statusCode, text.trim()); });
            });
            sent.on('error', (error) => console.log('error', error.code));
            sent.end(${JSON.stringify(JSON.stringify({ entries: ['1: A'] }))});`;
        const run = (options) =>
            new Promise((resolve) => {
                const child = spawn(process.execPath, ['-e', script], {
                    ...options,
                    stdio: ['ignore', 'pipe', 'inherit'],
                });
                let out = '';
                child.stdout.on('data', (part) => {
                    out += part;
                });
                child.on('close', () => resolve(out.trim()));
            });
        assert.match(await run({ uid: 65534, gid: 65534, cwd: '/' }), /^403 refused: another user$/);
        assert.deepEqual(reached, []);
        assert.equal(ui.guard.refused.get('another user'), 1);
        // The same request from this user goes through.
        assert.match(await run({}), /^200 /);
        assert.deepEqual(reached, ['type']);
    },
);

test("the owner of a loopback connection is read from the kernel's socket table", () => {
    const table = [
        '  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode',
        '   0: 0100007F:A1B2 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1',
        '   1: 0100007F:C350 0100007F:A1B2 01 00000000:00000000 00:00000000 00000000  1000        0 2 1',
        '   2: 0100007F:A1B2 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1',
    ].join('\n');
    const server = { address: '127.0.0.1', port: 0xa1b2 };
    assert.equal(ownerIn(table, { address: '127.0.0.1', port: 0xc350 }, server), 1000);
    assert.equal(ownerIn(table, server, { address: '127.0.0.1', port: 0xc350 }), 0);
    assert.equal(ownerIn(table, { address: '127.0.0.1', port: 0xc351 }, server), null);
    assert.equal(ownerIn(table, { address: '127.0.0.2', port: 0xc350 }, server), null);
});

test('quarrow-remap ui prints an address with a new token each launch, and ends on SIGINT', async () => {
    const { startRemap, filesFolder } = require('./remap_process');
    const dir = filesFolder({ 'rules.json': '{"devices": []}\n' });
    const addresses = [];
    for (let launch = 0; launch < 2; launch++) {
        const child = startRemap(['ui', 'rules.json', '--no-open'], { cwd: dir });
        const deadline = Date.now() + 10000;
        while (!/token=\w+/.test(child.output()) && Date.now() < deadline) {
            await new Promise((resolve) => setTimeout(resolve, 20));
        }
        const url = new URL(/http:\/\/\S+/.exec(child.output())[0]);
        addresses.push(url);
        assert.equal(url.hostname, '127.0.0.1');
        const answer = await request(Number(url.port), {
            method: 'POST',
            path: '/api/state',
            headers: {
                Host: url.host,
                'X-Quarrow-Token': url.searchParams.get('token'),
                'Content-Type': 'application/json',
            },
            body: '{}',
        });
        assert.equal(JSON.parse(answer.body).file, 'rules.json');
        if (process.platform === 'win32') {
            // Windows has no SIGINT for a child: it is ended, and its exit code says nothing.
            child.kill();
            await child.exited;
        } else {
            child.kill('SIGINT');
            assert.equal((await child.exited).code, 0);
        }
    }
    assert.match(addresses[0].searchParams.get('token'), /^[0-9a-f]{48}$/);
    assert.notEqual(addresses[0].searchParams.get('token'), addresses[1].searchParams.get('token'));
});
