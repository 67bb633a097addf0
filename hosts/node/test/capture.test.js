'use strict';
const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { openMachine, until } = require('./machine');

let session;
let sim;
before(async () => {
    session = await openMachine();
    sim = session.simulator;
});
after(async () => {
    await session.close();
});
beforeEach(async () => {
    await sim.systemInput();
});

const key = (code, state = 0) => ({ code, information: 0, state });

// What reached the system, as [source_id, code, state] for keyboards and [source_id, x, y, state] for mice.
async function systemInput() {
    const { records } = await sim.systemInput();
    return records.map((r) => (r.keyboard ? [r.source_id, r.keyboard.code, r.keyboard.state] : [r.source_id, r.mouse.x, r.mouse.y, r.mouse.state]));
}

// Types the keys on a keyboard, lets the handler see all of them, stops the capture.
async function typeThrough(capture, seen, sourceId, codes) {
    for (const code of codes) {
        await sim.tap(sourceId, code);
    }
    await until(() => seen.length >= codes.length * 2, 'the handler to see every stroke');
    await capture.stop();
}

test('the handler passes, changes, multiplies or drops each stroke, in order', async () => {
    const seen = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (event) => {
            seen.push(event);
            switch (event.key) {
                case 'CapsLock': return { ...event.stroke, code: 1 }; // to Escape
                case 'A': return [event.stroke, { ...event.stroke, code: 48 }]; // A and B
                case 'Q': return undefined; // dropped
                default: return event.stroke;
            }
        },
    });
    await typeThrough(capture, seen, 101, [58, 30, 16, 44]);
    assert.deepEqual(await systemInput(), [
        [101, 1, 0], [101, 1, 1],
        [101, 30, 0], [101, 48, 0], [101, 30, 1], [101, 48, 1],
        [101, 44, 0], [101, 44, 1],
    ]);
    assert.deepEqual(seen[0].identity.vid, '046D');
    assert.equal(seen[0].device, 1);
    assert.equal(seen[0].kind, 'keyboard');
});

test('a family without a filter passes straight through', async () => {
    const seen = [];
    const capture = await session.capture({ filters: { keyboard: 0xffff }, onStroke: (event) => (seen.push(event), null) });
    await sim.input({ source_id: 201, mouse: { x: 5, y: -2 } });
    await typeThrough(capture, seen, 102, [30]);
    assert.deepEqual(await systemInput(), [[201, 5, -2, 0]]);
    assert.deepEqual(seen.map((e) => e.device), [2, 2]);
});

test('a handler that throws passes its stroke on unchanged and reports the error', async () => {
    const seen = [];
    const errors = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: async (event) => {
            seen.push(event);
            if (event.stroke.state === 0) {
                throw new Error('handler fault');
            }
            return null;
        },
        onError: (error) => errors.push(error.message),
    });
    await typeThrough(capture, seen, 101, [30]);
    assert.deepEqual(await systemInput(), [[101, 30, 0]]);
    assert.deepEqual(errors, ['handler fault']);
});

test('stopping answers every batch in the handler\'s hands and passes on what is still queued', async () => {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    const seen = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        limit: 1,
        onStroke: async (event) => {
            seen.push(event.stroke);
            await gate;
            return null;
        },
    });
    // More one-stroke batches than the session thread hands out before the handler answers.
    const codes = Array.from({ length: 100 }, (_, i) => 2 + (i % 50));
    for (const code of codes) {
        await sim.tap(101, code);
    }
    await sim.settle({ timeout: 5000 });
    const stopped = capture.stop();
    release();
    await stopped;
    assert.equal(await capture.done, null);
    const typed = codes.flatMap((code) => [[101, code, 0], [101, code, 1]]);
    const system = await systemInput();
    // The handler dropped what it saw; the rest reached the system unchanged, in order.
    assert.ok(seen.length > 0 && system.length > 0, `seen ${seen.length}, passed on ${system.length}`);
    assert.deepEqual(seen.map((stroke) => [101, stroke.code, stroke.state]), typed.slice(0, seen.length));
    assert.deepEqual(system, typed.slice(seen.length));
    assert.equal(await session.getFilter(1), 0);
    await sim.tap(101, 32);
    await sim.settle({ timeout: 5000 });
    assert.deepEqual(await systemInput(), [[101, 32, 0], [101, 32, 1]]);
});

test('a capture that the driver revokes ends with the failure', async () => {
    const capture = await session.capture({ filters: { keyboard: 0xffff }, onStroke: (e) => e.stroke, onError: () => {} });
    await sim.driver({ revoke: true });
    const failure = await capture.done;
    assert.equal(failure.code, 995);
    await session.closeContext();
});

test('one capture at a time', async () => {
    const capture = await session.capture({ filters: { mouse: 0x1000 }, onStroke: (e) => e.stroke });
    await assert.rejects(session.capture({ onStroke: () => null }), { code: 170 });
    await capture.stop();
    const refused = [{}, { onStroke: () => null, timeout: 0 }, { onStroke: () => null, limit: 1025 },
        { onStroke: () => null, filters: { pen: 1 } }];
    for (const options of refused) {
        await assert.rejects(session.capture(options), TypeError, JSON.stringify(options));
    }
    assert.equal(await session.getFilter(1), 0);
});

test('onKey and onMouse subscribe per device and per key', async () => {
    const calls = [];
    const offCaps = await session.onKey(1, 'CapsLock', (event) => calls.push(['caps', event.device, event.stroke.state]), { block: true });
    const offAny = await session.onKey(null, 30, (event) => calls.push(['a', event.device, event.stroke.state]));
    const offMouse = await session.onMouse(11, (event) => calls.push(['mouse', event.stroke.x]), { block: true });
    await sim.tap(101, 58);
    await sim.tap(102, 58);
    await sim.tap(102, 30);
    await sim.input({ source_id: 201, mouse: { x: 7 } });
    await until(() => calls.length >= 5, 'the subscribers');
    await until(async () => (await sim.settle({ timeout: 5000 })).settled, 'settling');
    await offCaps();
    await offAny();
    await offMouse();
    assert.deepEqual(calls, [['caps', 1, 0], ['caps', 1, 1], ['a', 2, 0], ['a', 2, 1], ['mouse', 7]]);
    // Caps on keyboard 1 and the mouse were blocked; the rest passed on.
    await until(async () => (await sim.settle({ timeout: 100 })).settled, 'settling');
    const system = await systemInput();
    assert.deepEqual(system, [[102, 58, 0], [102, 58, 1], [102, 30, 0], [102, 30, 1]]);
    assert.equal(await session.getFilter(1), 0);
    assert.equal(await session.getFilter(11), 0);
    await assert.rejects(session.onKey(1, 'NoSuchKey', () => {}), TypeError);
});

test('a subscription refused while a capture runs leaves the subscriptions usable', async () => {
    const capture = await session.capture({ filters: { keyboard: 0xffff }, onStroke: (e) => e.stroke });
    await assert.rejects(session.onKey(1, 'A', () => {}), { code: 170 });
    await capture.stop();
    const seen = [];
    const off = await session.onKey(1, 'A', (event) => seen.push(event.stroke.state), { block: true });
    await sim.tap(101, 30);
    await until(() => seen.length === 2, 'the subscriber');
    await off();
    assert.deepEqual(seen, [0, 1]);
    assert.deepEqual(await systemInput(), []);
});

test('a handler may answer more strokes than one send takes; a stroke the library refuses is reported', async () => {
    // Queued before the capture starts, so that its first batch holds good and refused answers together.
    await session.setFilter('keyboard', 0xffff);
    await sim.tap(101, 30);
    await sim.tap(101, 31);
    await sim.tap(101, 32);
    await sim.settle({ timeout: 5000 });
    const errors = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: ({ stroke }) => {
            if (stroke.code === 30 && stroke.state === 0) {
                return Array.from({ length: 1500 }, (_, i) => ({ code: 2 + (i % 10), state: 0 }));
            }
            if (stroke.code === 31) {
                return { ...stroke, x: 1 }; // a mouse field on a keyboard
            }
            return stroke.code === 32 && stroke.state === 0 ? stroke : null;
        },
        onError: (error) => errors.push([error.code, error.message]),
    });
    await until(() => capture.handled === 6, 'the handler');
    await capture.stop();
    const system = await systemInput();
    // The answers around the refused ones all reached the system, in order.
    assert.equal(system.length, 1501, JSON.stringify(errors));
    assert.deepEqual(system.slice(0, 11).map(([, code]) => code), [2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2]);
    assert.deepEqual(system[1500], [101, 32, 0]);
    assert.deepEqual(errors, [[87, 'Unknown wire field: x'], [87, 'Unknown wire field: x']]);
});

test('a burst over two keyboards reaches the system in arrival order, however the handler answers', async () => {
    // Batches of many strokes of both devices (limit 64), and more one-stroke batches than the session
    // thread hands out before answers come back (limit 1) with answers given at once, later, or mixed,
    // so that batches handled at once and after a wait interleave.
    const later = (stroke) => new Promise((resolve) => setTimeout(() => resolve(stroke), 2));
    const answerings = [
        ['at once, long batches', 64, (event) => event.stroke],
        ['at once', 1, (event) => event.stroke],
        ['later', 1, (event) => later(event.stroke)],
        ['mixed', 1, (event) => (event.stroke.code % 2 === 0 ? event.stroke : later(event.stroke))],
    ];
    for (const [name, limit, onStroke] of answerings) {
        const typed = [];
        await session.setFilter('keyboard', 0xffff);
        for (let i = 0; i < 60; i++) {
            const source = i % 3 === 0 ? 102 : 101;
            await sim.tap(source, 2 + (i % 40));
            typed.push([source, 2 + (i % 40), 0], [source, 2 + (i % 40), 1]);
        }
        await sim.settle({ timeout: 5000 });
        const seen = [];
        const capture = await session.capture({
            filters: { keyboard: 0xffff },
            limit,
            onStroke: (event) => {
                seen.push([event.device === 1 ? 101 : 102, event.stroke.code, event.stroke.state]);
                return onStroke(event);
            },
        });
        await until(() => seen.length === typed.length, `the handler (${name})`);
        await capture.stop();
        assert.deepEqual(seen, typed, name);
        assert.deepEqual(await systemInput(), typed, name);
    }
});
