'use strict';
// The package's one reader of "exchange" answers that does not parse them whole, held against the
// texts that the library itself writes.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { quarrow, openMachine } = require('./machine');
const { sessionThread } = require('../lib/thread_link');
const { exchangeSummary, countEntries } = require('../lib/response');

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

// The library's own response text to a request.
async function libraryText(request) {
    return (await sessionThread(quarrow.defaultLibrary()).call('exchange', JSON.stringify(request))).text;
}

const exchange = (strokes, limit = 16) => ({
    operation: 'exchange',
    arguments: { strokes, timeout: 0, limit },
});

test("exchangeSummary reads the library's exchange answers as parsing them does", async () => {
    const cases = [
        ['nothing queued, nothing sent', async () => {}, exchange([])],
        [
            'strokes of two families queued',
            async () => {
                await sim.input({ source_id: 101, keyboard: { code: 30 } });
                await sim.settle({ timeout: 1000 });
                await sim.input({ source_id: 201, mouse: { x: -3, rolling: -120, information: 4294967295 } });
                await sim.settle({ timeout: 1000 });
            },
            exchange([]),
        ],
        [
            'two sent, one taken',
            async () => {
                await sim.tap(102, 31);
                await sim.settle({ timeout: 1000 });
            },
            exchange(
                [
                    { device: 1, stroke: { code: 30 } },
                    { device: 11, stroke: { x: 1 } },
                ],
                1,
            ),
        ],
        ['the one left', async () => {}, exchange([], 1024)],
        ['sent, none queued', async () => {}, exchange([{ device: 2, stroke: { code: 2 } }])],
    ];
    for (const [name, prepare, request] of cases) {
        await prepare();
        const text = await libraryText(request);
        const parsed = JSON.parse(text);
        assert.equal(parsed.ok, true, text);
        assert.deepEqual(
            exchangeSummary(text),
            { accepted: parsed.result.accepted, taken: parsed.result.strokes.length > 0 },
            name,
        );
        assert.equal(countEntries(text), parsed.result.strokes.length, name);
    }
});

test('exchangeSummary leaves every other text to the parser', async () => {
    const refused = await libraryText({
        operation: 'exchange',
        arguments: { strokes: [{ device: 1, stroke: { x: 1 } }] },
    });
    const texts = [
        refused,
        await libraryText({ operation: 'check', arguments: { device: 1 } }),
        await libraryText({ operation: 'send_all', arguments: { strokes: [{ device: 1, stroke: {} }] } }),
        null,
        '{"ok":true,"result":{"accepted":01,"strokes":[]}}',
        '{"ok":true,"result":{"accepted":1,"strokes":[]}',
    ];
    assert.match(refused, /^\{"code":87,/);
    for (const text of texts) {
        assert.equal(exchangeSummary(text), null, text);
    }
});
