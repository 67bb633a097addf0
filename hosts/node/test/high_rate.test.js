'use strict';
// The operations for hosts at high rates: receiveAll, sendAll and exchange.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { quarrow, openMachine } = require('./machine');

let session;
let sim;
before(async () => {
    session = await openMachine();
    sim = session.simulator;
    await session.setFilter('all', 0xffff);
});
after(async () => {
    await session.close();
});

const key = (code, state = 0) => ({ code, information: 0, state });
const move = (x, y) => ({ flags: 0, information: 0, rolling: 0, state: 0, x, y });

test('receiveAll and exchange take the strokes of every device in arrival order; sendAll sends in order', async () => {
    await sim.input({ source_id: 101, keyboard: { code: 30 } });
    await sim.settle({ timeout: 1000 });
    await sim.input({ source_id: 201, mouse: { x: 3, y: -4 } });
    await sim.settle({ timeout: 1000 });
    await sim.input({ source_id: 102, keyboard: { code: 31, state: 1 } });
    await sim.settle({ timeout: 1000 });
    assert.deepEqual(await session.receiveAll(2), [
        { device: 1, stroke: key(30) },
        { device: 11, stroke: move(3, -4) },
    ]);
    const taken = await session.exchange([{ device: 11, stroke: { x: 3, y: -4 } }], { limit: 10 });
    assert.deepEqual(taken, { accepted: 1, strokes: [{ device: 2, stroke: key(31, 1) }] });
    assert.equal(await session.sendAll([{ device: 1, stroke: { code: 30 } }, ...taken.strokes]), 2);
    const { records } = await sim.systemInput();
    assert.deepEqual(
        records.map((r) => [r.source_id, r.keyboard ? r.keyboard.code : r.mouse.x]),
        [
            [201, 3],
            [101, 30],
            [102, 31],
        ],
    );
    assert.deepEqual(await session.exchange(), { accepted: 0, strokes: [] });
});

test('a sendAll that falls short carries the accepted count and the reason', async () => {
    await assert.rejects(
        session.sendAll([
            { device: 1, stroke: { code: 30 } },
            { device: 15, stroke: {} },
        ]),
        (error) => {
            assert.ok(error instanceof quarrow.QuarrowError);
            assert.equal(error.code, 1167);
            assert.equal(error.accepted, 1);
            return true;
        },
    );
    await sim.systemInput();
    await assert.rejects(session.sendAll([]), { code: 87, message: 'Expected 1..1024 strokes' });
});
