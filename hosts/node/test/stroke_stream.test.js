'use strict';
// Strokes as an async iterator, and cancelling a capture with an AbortSignal: the loop's body is the
// handler, with the same guarantees (one at a time in arrival order, nothing lost, the deadline).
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

async function systemKeys() {
    const { records } = await sim.systemInput();
    return records.map((r) => [r.source_id, r.keyboard.code, r.keyboard.state]);
}

// Runs `body(event, stream)` for each event of a keyboard stream until it answers 'stop'; types
// `codes` on keyboard 101 once the capture runs. Answers what the loop saw and threw.
async function loop(options, codes, body) {
    const stream = session.strokes({ filters: { keyboard: 0xffff }, ...options });
    const seen = [];
    let thrown = null;
    const running = (async () => {
        try {
            for await (const event of stream) {
                seen.push(event.key);
                if ((await body(event, stream)) === 'stop') {
                    break;
                }
            }
        } catch (error) {
            thrown = error;
        }
    })();
    await until(() => stream.capture !== null, 'the capture to start');
    for (const code of codes) {
        await sim.tap(101, code);
    }
    return { stream, seen, running, thrown: () => thrown };
}

test('the loop answers, changes, drops or passes each stroke in order; break stops the capture', async () => {
    let count = 0;
    const { stream, running, seen } = await loop({}, [58, 30, 16, 44], (event) => {
        count += 1;
        if (event.key === 'CapsLock') {
            event.answer({ ...event.stroke, code: 1 });
        } else if (event.key === 'A') {
            event.answer([event.stroke, { ...event.stroke, code: 48 }]);
        } else if (event.key === 'Q') {
            event.answer(null);
        }
        // Z is not answered: asking for the next passes it on unchanged.
        return count === 8 ? 'stop' : undefined;
    });
    await running;
    assert.equal(stream.capture.running, false);
    assert.deepEqual(seen, ['CapsLock', 'CapsLock', 'A', 'A', 'Q', 'Q', 'Z', 'Z']);
    assert.deepEqual(await systemKeys(), [
        [101, 1, 0],
        [101, 1, 1],
        [101, 30, 0],
        [101, 48, 0],
        [101, 30, 1],
        [101, 48, 1],
        [101, 44, 0],
        [101, 44, 1],
    ]);
    // The session captures again: the loop's capture is over.
    const capture = await session.capture({ onStroke: (event) => event.stroke });
    await capture.stop();
});

test('a burst is handed over whole and in order, however long the body awaits', async () => {
    const codes = Array.from({ length: 60 }, (_, i) => 2 + (i % 50));
    let count = 0;
    const { running, seen } = await loop({ limit: 4 }, codes, async (event) => {
        count += 1;
        if (count % 7 === 0) {
            await new Promise((resolve) => setTimeout(resolve, 2));
        }
        event.answer(event.stroke);
        return count === codes.length * 2 ? 'stop' : undefined;
    });
    await running;
    assert.equal(seen.length, codes.length * 2);
    assert.deepEqual(
        await systemKeys(),
        codes.flatMap((code) => [
            [101, code, 0],
            [101, code, 1],
        ]),
    );
});

test('a body slower than the deadline: the stroke passes on unchanged, reported once', async () => {
    const errors = [];
    let count = 0;
    let answeredLate = false;
    const { running, seen } = await loop(
        { deadline: 30, onError: (error) => errors.push(error) },
        [],
        async (event) => {
            count += 1;
            if (count === 1) {
                await until(() => errors.length > 0, 'the stroke to pass on at its deadline');
                answeredLate = true;
            }
            // Late for the first stroke: ignored, it has passed on as it came.
            event.answer({ ...event.stroke, code: 1 });
            return count === 2 ? 'stop' : undefined;
        },
    );
    await sim.input({ source_id: 101, keyboard: { code: 30 } });
    await until(() => answeredLate, 'the late answer');
    await sim.input({ source_id: 101, keyboard: { code: 31 } });
    await running;
    assert.equal(seen.length, 2);
    assert.deepEqual(
        errors.map((error) => error.code),
        [1460],
    );
    assert.deepEqual(await systemKeys(), [
        [101, 30, 0],
        [101, 1, 0],
    ]);
});

test('an AbortSignal ends the loop with an AbortError and stops the capture', async () => {
    const controller = new AbortController();
    const { stream, running, thrown } = await loop({ signal: controller.signal }, [30], (event) => {
        event.answer(event.stroke);
        if (event.stroke.state === 1) {
            controller.abort();
        }
    });
    await running;
    assert.equal(thrown()?.name, 'AbortError');
    assert.equal(thrown().code, 'ABORT_ERR');
    assert.equal(stream.capture.running, false);
    // Strokes after the abort go straight to the system.
    await sim.tap(101, 31);
    await sim.settle({ timeout: 2000 });
    assert.deepEqual(await systemKeys(), [
        [101, 30, 0],
        [101, 30, 1],
        [101, 31, 0],
        [101, 31, 1],
    ]);
});

test('capture() with an AbortSignal: an abort stops it, an aborted signal refuses it', async () => {
    const controller = new AbortController();
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (event) => ({ ...event.stroke, code: 1 }),
        signal: controller.signal,
    });
    await sim.tap(101, 30);
    await capture.drained();
    controller.abort();
    assert.equal(await capture.done, null);
    assert.equal(capture.running, false);
    await sim.tap(101, 31);
    await sim.settle({ timeout: 2000 });
    assert.deepEqual(await systemKeys(), [
        [101, 1, 0],
        [101, 1, 1],
        [101, 31, 0],
        [101, 31, 1],
    ]);
    const aborted = AbortSignal.abort();
    await assert.rejects(session.capture({ onStroke: () => null, signal: aborted }), { name: 'AbortError' });
    const stream = session.strokes({ signal: aborted });
    await assert.rejects(stream.next(), { name: 'AbortError' });
    await assert.rejects(session.capture({ onStroke: () => null, signal: 'abort' }), {
        code: 'ERR_INVALID_ARG_VALUE',
    });
    assert.throws(() => session.strokes({ filter: {} }), { code: 'ERR_INVALID_ARG_VALUE' });
});

test('a capture that ends with a failure ends the loop with it', async () => {
    const errors = [];
    const { running, thrown } = await loop({ onError: (error) => errors.push(error) }, [], () => undefined);
    await sim.driver({ revoke: true });
    await running;
    assert.equal(thrown()?.code, 995);
    assert.deepEqual(errors, [thrown()]);
});
