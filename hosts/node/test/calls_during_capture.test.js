'use strict';
// The session's calls while a capture runs: its loop waits in the library up to 100 ms at a time, and
// the calls neither wait behind that wait nor meet the library's "Another operation is active".
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { openMachine } = require('./machine');

let session;
let sim;
before(async () => {
    session = await openMachine();
    sim = session.simulator;
});
after(async () => {
    await session.close();
});

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

// The time of each of `count` check() calls, one after another, in ms.
async function checkTimes(count) {
    const times = [];
    for (let i = 0; i < count; i++) {
        const started = process.hrtime.bigint();
        assert.equal((await session.check(1)).keyboard, true);
        times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    return times;
}

test('a call during an idle capture is answered about as fast as without a capture', async () => {
    // A ratio against the same calls without a capture, measured in turns: a call that waited behind
    // the capture's 100 ms wait would take hundreds of times as long.
    const ratios = [];
    for (let round = 0; round < 3; round++) {
        const alone = median(await checkTimes(20));
        const capture = await session.capture({ filters: { keyboard: 0xffff }, onStroke: (e) => e.stroke });
        const during = median(await checkTimes(20));
        await capture.stop();
        ratios.push(during / alone);
    }
    assert.ok(
        median(ratios) < 25,
        `calls during a capture took ${ratios.map((r) => r.toFixed(1))} times as long`,
    );
});

test('calls made all at once during a busy capture are all answered, and no stroke is lost', async () => {
    const seen = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (event) => {
            seen.push(event.stroke.code);
            return event.stroke;
        },
    });
    const codes = Array.from({ length: 40 }, (_, i) => 2 + (i % 50));
    const typing = (async () => {
        for (const code of codes) {
            await sim.tap(101, code);
        }
    })();
    const calls = [];
    for (let i = 0; i < 10; i++) {
        calls.push(session.check(11), session.devices(), session.getFilter(1), session.lastError());
    }
    const answers = await Promise.all(calls);
    await typing;
    await capture.drained();
    await capture.stop();
    for (let i = 0; i < answers.length; i += 4) {
        assert.equal(answers[i].mouse, true);
        assert.deepEqual(
            answers[i + 1].map((d) => d.device),
            [1, 2, 11],
        );
        assert.equal(answers[i + 2], 0xffff);
        assert.deepEqual(answers[i + 3], { code: 0, message: '' });
    }
    assert.deepEqual(
        seen,
        codes.flatMap((code) => [code, code]),
    );
    const { records } = await sim.systemInput();
    assert.equal(records.length, codes.length * 2, 'every stroke reached the system');
});

test('rules set during a capture take effect, and the capture goes on', async () => {
    const seen = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (event) => {
            seen.push(`${event.device} ${event.key}`);
            return event.stroke;
        },
    });
    await sim.systemInput();
    const escapeOnSecond = { devices: [{ match: { device: 2 }, layers: { base: { CapsLock: 'Escape' } } }] };
    assert.deepEqual(await session.setRules(escapeOnSecond), { warnings: [] });
    await sim.tap(102, 58);
    await sim.tap(101, 30);
    await capture.drained();
    await session.clearRules();
    await capture.stop();
    const { records } = await sim.systemInput();
    assert.deepEqual(
        records.map((r) => `${r.source_id}: ${r.keyboard.code} ${r.keyboard.state}`),
        ['102: 1 0', '102: 1 1', '101: 30 0', '101: 30 1'],
    );
    assert.deepEqual(seen.slice(-2), ['1 A', '1 A']);
});
