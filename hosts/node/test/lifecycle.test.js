'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { quarrow, folder } = require('./machine');
const { sessionThread } = require('../lib/thread_link');

const library = quarrow.defaultLibrary();

test('open takes an absolute path to a library, and a failure names the file', async () => {
    await assert.rejects(quarrow.open({ library: 'librezozaviverAdadARA.so' }), {
        name: 'TypeError',
        code: 'ERR_INVALID_ARG_VALUE',
    });
    await assert.rejects(quarrow.open({ library: 'rezozaviverAdadARA.dll' }), TypeError);
    const missing = path.join(folder, 'missing.so');
    await assert.rejects(quarrow.open({ library: missing }), {
        name: 'QuarrowError',
        code: 126,
        file: missing,
        message: `No library at ${missing}`,
    });
    const notLibrary = path.join(folder, 'not-a-library.so');
    fs.writeFileSync(notLibrary, 'text, not a shared library');
    await assert.rejects(quarrow.open({ library: notLibrary }), (error) => {
        assert.ok(error instanceof quarrow.QuarrowError);
        assert.equal(error.code, 193);
        assert.equal(error.file, notLibrary);
        assert.ok(error.message.startsWith(`Cannot load the library ${notLibrary}: `), error.message);
        return true;
    });
});

test('one session per process; close is idempotent and ends the session', async () => {
    const session = await quarrow.open({ library });
    await assert.rejects(quarrow.open({ library }), { code: 170 });
    assert.equal((await session.check(1)).keyboard, true);
    await Promise.all([session.close(), session.close()]);
    assert.equal(session.closed, true);
    await assert.rejects(session.check(1), { code: 6 });
    const again = await quarrow.open({ library });
    assert.equal(again.id, session.id + 1n);
    await again.close();
});

// Runs a script in a child process on the same simulated machine; answers its standard output.
function child(script) {
    const result = spawnSync(process.execPath, ['-e', script], {
        cwd: __dirname,
        env: { ...process.env, QUARROW_SIM_MACHINE: folder },
        encoding: 'utf8',
        timeout: 60000,
    });
    assert.equal(result.status, 0, result.stderr);
    return result.stdout.trim();
}

test('a forgotten session is closed when the process exits', () => {
    const output = child(`
        const quarrow = require('..');
        const koffi = require('koffi');
        quarrow.open().then(async (session) => {
            await session.initialize();
            // Runs after the package's own exit hook: a new session opens only if the old one was closed.
            const open = koffi.load(quarrow.defaultLibrary()).func('uint32_t node_quarrow_json_open(_Out_ uint64_t *session)');
            process.on('exit', () => { const out = [0]; console.log('open after exit:', open(out), out[0]); });
        });
    `);
    assert.equal(output, 'open after exit: 0 2');
});

test('a second process cannot capture while this one does', async () => {
    const session = await quarrow.open({ library });
    try {
        await session.simulator.reset();
        await session.initialize();
        const output = child(`
            require('..').open().then(async (session) => {
                try { await session.initialize(); console.log('created'); }
                catch (error) { console.log(error.code, error.message); }
                await session.close();
            });
        `);
        assert.equal(output, '170 Cannot create interception context');
        await session.closeContext();
        assert.equal(
            child(`
            require('..').open().then(async (session) => { await session.initialize(); console.log('created'); await session.close(); });
        `),
            'created',
        );
    } finally {
        await session.close();
    }
});

test('a session whose thread has gone is closed in the library, and close resolves', async () => {
    const session = await quarrow.open({ library });
    await sessionThread(library).terminate();
    await assert.rejects(session.check(1), { code: 6 });
    await session.close();
    await session.close();
    const again = await quarrow.open({ library });
    assert.equal(again.id, session.id + 1n);
    await again.close();
});

test('sessions one after another share one thread, which stays for the next', async () => {
    const threads = new Set();
    for (let cycle = 0; cycle < 10; cycle++) {
        const session = await quarrow.open({ library });
        threads.add(sessionThread(library).threadId);
        assert.equal((await session.check(11)).mouse, true);
        await session.close();
    }
    assert.equal(threads.size, 1);
});
