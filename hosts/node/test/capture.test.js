'use strict';
const { test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { openMachine, until, simulatedMachineOnly } = require('./machine');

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

// What reached the system, as [source_id, code, state] for keyboards and [source_id, x, y, state] for mice.
async function systemInput() {
    const { records } = await sim.systemInput();
    return records.map((r) =>
        r.keyboard
            ? [r.source_id, r.keyboard.code, r.keyboard.state]
            : [r.source_id, r.mouse.x, r.mouse.y, r.mouse.state],
    );
}

// Types the keys on a keyboard, waits until the capture has handled all of them, stops the capture.
async function typeThrough(capture, sourceId, codes) {
    for (const code of codes) {
        await sim.tap(sourceId, code);
    }
    await capture.drained();
    await capture.stop();
}

test('the handler passes, changes, multiplies or drops each stroke, in order', async () => {
    const seen = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (event) => {
            seen.push(event);
            switch (event.key) {
                case 'CapsLock':
                    return { ...event.stroke, code: 1 }; // to Escape
                case 'A':
                    return [event.stroke, { ...event.stroke, code: 48 }]; // A and B
                case 'Q':
                    return undefined; // dropped
                default:
                    return event.stroke;
            }
        },
    });
    await typeThrough(capture, 101, [58, 30, 16, 44]);
    assert.deepEqual(await systemInput(), [
        [101, 1, 0],
        [101, 1, 1],
        [101, 30, 0],
        [101, 48, 0],
        [101, 30, 1],
        [101, 48, 1],
        [101, 44, 0],
        [101, 44, 1],
    ]);
    assert.deepEqual(seen[0].identity.vid, '046D');
    assert.equal(seen[0].device, 1);
    assert.equal(seen[0].kind, 'keyboard');
});

test('a family without a filter passes straight through', async () => {
    const seen = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (event) => (seen.push(event), null),
    });
    await sim.input({ source_id: 201, mouse: { x: 5, y: -2 } });
    await typeThrough(capture, 102, [30]);
    assert.deepEqual(await systemInput(), [[201, 5, -2, 0]]);
    assert.deepEqual(
        seen.map((e) => e.device),
        [2, 2],
    );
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
    await typeThrough(capture, 101, [30]);
    assert.deepEqual(await systemInput(), [[101, 30, 0]]);
    assert.deepEqual(errors, ['handler fault']);
});

test("stop waits for the handler's answers, each within the deadline, and passes on the rest unchanged", async (t) => {
    // 100 strokes in the handler's hands, and a handler that drops each stroke once the gate opens.
    const cases = [
        ['the handler answers', true, 10000],
        ['the handler never answers', false, 300],
    ];
    for (const [name, answers, deadline] of cases) {
        await t.test(name, async () => {
            let release;
            const gate = new Promise((resolve) => {
                release = resolve;
            });
            const errors = [];
            const seen = [];
            const capture = await session.capture({
                filters: { keyboard: 0xffff },
                limit: 1,
                deadline,
                onStroke: async (event) => {
                    seen.push([101, event.stroke.code, event.stroke.state]);
                    await gate;
                    return null;
                },
                onError: (error) => errors.push(error),
            });
            const codes = Array.from({ length: 50 }, (_, i) => 2 + i);
            for (const code of codes) {
                await sim.tap(101, code);
            }
            const stopped = capture.stop();
            if (answers) {
                release();
            }
            await stopped;
            assert.equal(await capture.done, null);
            const typed = codes.flatMap((code) => [
                [101, code, 0],
                [101, code, 1],
            ]);
            // What the handler saw it dropped, or it passed on unchanged at the deadline; strokes still
            // queued in the library when stop() came passed on unchanged; all in order.
            assert.ok(seen.length > 0);
            assert.deepEqual(seen, typed.slice(0, seen.length));
            assert.deepEqual(await systemInput(), answers ? typed.slice(seen.length) : typed);
            if (answers) {
                assert.deepEqual(errors, []);
            } else {
                // One report for the stuck handler, naming it and the deadline.
                assert.equal(errors.length, 1, errors.map((e) => e.message).join('\n'));
                assert.equal(errors[0].code, 1460);
                assert.match(
                    errors[0].message,
                    /^onStroke did not answer a stroke of device 1 within 300 ms: the stroke passed on unchanged/,
                );
            }
            assert.equal(await session.getFilter(1), 0);
            await sim.tap(101, 32);
            await sim.settle({ timeout: 5000 });
            assert.deepEqual(await systemInput(), [
                [101, 32, 0],
                [101, 32, 1],
            ]);
            release();
        });
    }
});

test('a handler that answers late: the stroke passes on at the deadline, reported once', async () => {
    const errors = [];
    const seen = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        deadline: 100,
        onStroke: (event) => {
            seen.push([event.stroke.code, event.stroke.state]);
            // The first stroke is answered (dropped) long after its deadline.
            return seen.length === 1
                ? new Promise((resolve) => setTimeout(() => resolve(null), 400))
                : event.stroke;
        },
        onError: (error) => errors.push(error),
    });
    await sim.tap(101, 30);
    await sim.tap(101, 31);
    await capture.drained();
    // The late answer has come by now: the handler sees strokes again and answers them in time.
    await until(() => errors.length > 0, 'the report');
    await new Promise((resolve) => setTimeout(resolve, 400));
    await sim.tap(101, 32);
    await capture.drained();
    await capture.stop();
    assert.deepEqual(await systemInput(), [
        [101, 30, 0],
        [101, 30, 1],
        [101, 31, 0],
        [101, 31, 1],
        [101, 32, 0],
        [101, 32, 1],
    ]);
    assert.equal(errors.length, 1, errors.map((e) => e.message).join('\n'));
    assert.equal(errors[0].code, 1460);
    assert.deepEqual(seen.slice(-2), [
        [32, 0],
        [32, 1],
    ]);
});

test("the package holds a bounded number of strokes: a stuck handler never fills the library's queue", async () => {
    let release;
    const gate = new Promise((resolve) => {
        release = resolve;
    });
    const errors = [];
    const capture = await session.capture({
        filters: { mouse: 0xffff },
        limit: 1024,
        deadline: 60000,
        onStroke: async (event) => {
            await gate;
            return event.stroke;
        },
        onError: (error) => errors.push(error),
    });
    // More strokes than the library's queue holds (8,192), while the handler holds the first.
    const total = 9000;
    for (let i = 0; i < total; i++) {
        await sim.input({ source_id: 201, mouse: { x: 1, information: i } });
    }
    await until(() => errors.length > 0, 'the report of strokes passed on');
    release();
    await capture.drained();
    await capture.stop();
    assert.equal(await capture.done, null);
    const { records } = await sim.systemInput();
    assert.deepEqual(
        records.map((r) => r.mouse.information),
        Array.from({ length: total }, (_, i) => i),
    );
    assert.equal(errors.length, 1, errors.map((e) => e.message).join('\n'));
    assert.equal(errors[0].code, 1460);
    assert.match(errors[0].message, /^the package held 4096 strokes that onStroke had not answered/);
});

test('drained() waits until what the handler answered reached the system', async () => {
    const later = (value) => new Promise((resolve) => setTimeout(() => resolve(value), Math.random() * 3));
    for (let round = 0; round < 20; round++) {
        const capture = await session.capture({
            filters: { keyboard: 0xffff },
            onStroke: (event) =>
                event.stroke.code % 2 === 0 ? later({ ...event.stroke, code: 44 }) : event.stroke,
        });
        await sim.tap(101, 30);
        await sim.tap(101, 31);
        await capture.drained();
        assert.deepEqual(
            await systemInput(),
            [
                [101, 44, 0],
                [101, 44, 1],
                [101, 31, 0],
                [101, 31, 1],
            ],
            `round ${round}`,
        );
        await capture.stop();
    }
});

test('a capture that the driver revokes ends with the failure', async () => {
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (e) => e.stroke,
        onError: () => {},
    });
    await sim.driver({ revoke: true });
    const failure = await capture.done;
    assert.equal(failure.code, 995);
    await session.closeContext();
});

test('one capture at a time', async () => {
    const capture = await session.capture({ filters: { mouse: 0x1000 }, onStroke: (e) => e.stroke });
    await assert.rejects(session.capture({ onStroke: () => null }), { code: 170 });
    await capture.stop();
    const refused = [
        {},
        { onStroke: () => null, timeout: 0 },
        { onStroke: () => null, limit: 1025 },
        { onStroke: () => null, filters: { pen: 1 } },
    ];
    for (const options of refused) {
        await assert.rejects(session.capture(options), TypeError, JSON.stringify(options));
    }
    assert.equal(await session.getFilter(1), 0);
});

test('onKey and onMouse subscribe per device and per key', async () => {
    const calls = [];
    const offCaps = await session.onKey(
        1,
        'CapsLock',
        (event) => calls.push(['caps', event.device, event.stroke.state]),
        { block: true },
    );
    const offAny = await session.onKey(null, 30, (event) =>
        calls.push(['a', event.device, event.stroke.state]),
    );
    const offMouse = await session.onMouse(11, (event) => calls.push(['mouse', event.stroke.x]), {
        block: true,
    });
    await sim.tap(101, 58);
    await sim.tap(102, 58);
    await sim.tap(102, 30);
    await sim.input({ source_id: 201, mouse: { x: 7 } });
    await until(() => calls.length >= 5, 'the subscribers');
    await until(async () => (await sim.settle({ timeout: 5000 })).settled, 'settling');
    await offCaps();
    await offAny();
    await offMouse();
    assert.deepEqual(calls, [
        ['caps', 1, 0],
        ['caps', 1, 1],
        ['a', 2, 0],
        ['a', 2, 1],
        ['mouse', 7],
    ]);
    // Caps on keyboard 1 and the mouse were blocked; the rest passed on.
    await until(async () => (await sim.settle({ timeout: 100 })).settled, 'settling');
    const system = await systemInput();
    assert.deepEqual(system, [
        [102, 58, 0],
        [102, 58, 1],
        [102, 30, 0],
        [102, 30, 1],
    ]);
    assert.equal(await session.getFilter(1), 0);
    assert.equal(await session.getFilter(11), 0);
    await assert.rejects(
        session.onKey(1, 'NoSuchKey', () => {}),
        TypeError,
    );
});

test('a subscription refused while a capture runs leaves the subscriptions usable', async () => {
    const capture = await session.capture({ filters: { keyboard: 0xffff }, onStroke: (e) => e.stroke });
    await assert.rejects(
        session.onKey(1, 'A', () => {}),
        { code: 170 },
    );
    await capture.stop();
    const seen = [];
    const off = await session.onKey(1, 'A', (event) => seen.push(event.stroke.state), { block: true });
    await sim.tap(101, 30);
    await until(() => seen.length === 2, 'the subscriber');
    await off();
    assert.deepEqual(seen, [0, 1]);
    assert.deepEqual(await systemInput(), []);
});

test('a handler may answer more strokes than one send takes', async () => {
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: ({ stroke }) =>
            stroke.state === 0 ? Array.from({ length: 1500 }, (_, i) => ({ code: 2 + (i % 10) })) : null,
    });
    await sim.input({ source_id: 101, keyboard: { code: 30 } });
    await capture.drained();
    await capture.stop();
    const system = await systemInput();
    assert.deepEqual(
        system.map(([, code]) => code),
        Array.from({ length: 1500 }, (_, i) => 2 + (i % 10)),
    );
});

test('an answer of the wrong shape is refused with a TypeError and its stroke passes on unchanged', async () => {
    const answers = [
        ['a key name', 'Escape', 'a keyboard stroke is an object, not "Escape"'],
        ['a number', 42, 'a keyboard stroke is an object, not 42'],
        ['true', true, 'a keyboard stroke is an object, not true'],
        ['a field as text', { code: 'x' }, 'the code of a keyboard stroke is an integer 0..65535, not "x"'],
        ['a negative code', { code: -1 }, 'the code of a keyboard stroke is an integer 0..65535, not -1'],
        ['a fraction', { code: 1.5 }, 'the code of a keyboard stroke is an integer 0..65535, not 1.5'],
        [
            'an unknown field',
            { bogus: 1 },
            'a keyboard stroke has no field "bogus" (its fields: code, information, state)',
        ],
        [
            'a mouse field',
            { x: 1 },
            'a keyboard stroke has no field "x" (its fields: code, information, state)',
        ],
        ['a bad item of a list', [{ code: 2 }, null], 'item 1: a keyboard stroke is an object, not null'],
    ];
    for (const [name, answer, problem] of answers) {
        const errors = [];
        const capture = await session.capture({
            filters: { keyboard: 0xffff },
            onStroke: (event) => (event.stroke.code === 30 ? answer : { ...event.stroke, code: 48 }),
            onError: (error) => errors.push(error),
        });
        await sim.tap(101, 30);
        await sim.tap(101, 31);
        await capture.drained();
        await capture.stop();
        assert.deepEqual(
            await systemInput(),
            [
                [101, 30, 0],
                [101, 30, 1],
                [101, 48, 0],
                [101, 48, 1],
            ],
            name,
        );
        assert.deepEqual(
            errors.map((error) => [error.name, error.code, error.message]),
            Array(2).fill([
                'TypeError',
                'ERR_INVALID_RETURN_VALUE',
                `onStroke answered what is not a keyboard stroke, a list of them or nothing: ${problem}; the stroke passed on unchanged`,
            ]),
            name,
        );
    }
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

test("a keyboard unplugged while its strokes are in the handler's hands loses none of the other devices", async () => {
    let release;
    const gate = new Promise((resolve) => {
        release = resolve;
    });
    const errors = [];
    const capture = await session.capture({
        filters: { keyboard: 0xffff, mouse: 0xffff },
        limit: 4,
        onStroke: async (event) => {
            await gate;
            return event.stroke;
        },
        onError: (error) => errors.push(error),
    });
    const expected = [];
    for (let i = 0; i < 20; i++) {
        await sim.tap(101, 2 + i);
        await sim.tap(102, 2 + i);
        await sim.input({ source_id: 201, mouse: { x: i + 1 } });
        expected.push([101, 2 + i, 0], [101, 2 + i, 1], [201, i + 1, 0, 0]);
    }
    await sim.settle({ timeout: 5000 });
    await sim.removeDevice({ source_id: 102, instance_key: 2 });
    // The library sees the device gone (its list is refreshed by this call).
    assert.equal(await session.hardwareId(2), '');
    release();
    await capture.drained();
    await capture.stop();
    await sim.addDevice({
        family: 1,
        source_id: 102,
        instance_key: 2,
        hardware_id: 'HID\\VID_04D9&PID_1702&MI_01&Col02',
    });
    // Each device's strokes in order (the capture thread may read a keyboard's and a mouse's records that
    // wait together in either order).
    const system = await systemInput();
    for (const source of [101, 102, 201]) {
        assert.deepEqual(
            system.filter(([id]) => id === source),
            expected.filter(([id]) => id === source),
            `source ${source}`,
        );
    }
    assert.deepEqual(
        errors.map((error) => [error.code, error.message.slice(0, 52)]),
        [[1167, 'Strokes for device 2 cannot be sent: Device disconne']],
    );
});

test(
    'a driver that takes part of a send: the strokes after the refused one are sent again',
    { skip: simulatedMachineOnly },
    async () => {
        const errors = [];
        const capture = await session.capture({
            filters: { keyboard: 0xffff },
            limit: 16,
            onStroke: (event) => [event.stroke, { ...event.stroke, code: event.stroke.code + 1 }],
            onError: (error) => errors.push(error),
        });
        await sim.driverSend({ request: 'send_keyboard', accepted: 1, status: 0xc0000001, mode: 'once' });
        await sim.tap(101, 30);
        await capture.drained();
        await capture.stop();
        // The second stroke of the first send was refused; everything after it reached the system.
        assert.deepEqual(await systemInput(), [
            [101, 30, 0],
            [101, 30, 1],
            [101, 31, 1],
        ]);
        assert.equal(errors.length, 1);
        assert.equal(errors[0].operation, 'send');
        assert.equal(errors[0].accepted, 1);
    },
);

test("simulator calls never wait behind the session's thread", async () => {
    // The session's thread is inside a wait that a mouse stroke ends (the mouse filter is set), and the
    // simulated machine is asked for that stroke meanwhile. Were simulator calls queued behind the
    // session's thread, the stroke would come only after the wait gave up, every time; a wait that the
    // stroke ends proves they are not. A slow machine may let a wait give up first, so a few attempts
    // are allowed; each one's stroke is taken before the next.
    await session.setFilter('mouse', 0xffff);
    let endedBy = 0;
    for (let attempt = 0; attempt < 20 && endedBy === 0; attempt++) {
        const waiting = session.wait(100);
        await sim.input({ source_id: 201, mouse: { x: 1, y: 0 } });
        endedBy = await waiting;
        assert.equal((await sim.settle({ timeout: 5000 })).settled, true);
        assert.equal((await session.receive(11, 4)).length, 1);
    }
    await session.setFilter('mouse', 0);
    assert.equal(endedBy, 11);
});

test('onKey, onMouse and capture() share one capture, and refuse devices of the other kind', async () => {
    const capture = await session.capture({ filters: { keyboard: 0xffff }, onStroke: (e) => e.stroke });
    const message =
        /^A capture is already running in this session: capture\(\) and the subscriptions of onKey and onMouse share/;
    await assert.rejects(
        session.onKey(1, 'A', () => {}),
        { code: 170, message },
    );
    await assert.rejects(session.capture({ onStroke: () => null }), { code: 170, message });
    await capture.stop();
    const off = await session.onMouse(null, () => {});
    await assert.rejects(session.capture({ onStroke: () => null }), { code: 170, message });
    await off();
    const refused = [
        () => session.onKey(11, 'A', () => {}),
        () => session.onKey(0, 'A', () => {}),
        () => session.onMouse(1, () => {}),
        () => session.onMouse(21, () => {}),
        () => session.onKey(1, 'A', 'not a function'),
    ];
    for (const subscribe of refused) {
        await assert.rejects(subscribe, { name: 'TypeError', code: 'ERR_INVALID_ARG_VALUE' });
    }
});

test('a queue overflow that ends capture is reported once, saying what it means', async () => {
    // A capture over a stand-in for the session's thread, which ends it the way the library ends it.
    const { Capture } = require('../lib/capture');
    let port;
    const errors = [];
    const capture = new Capture(
        {
            start: async (settings, given) => ((port = given), null),
            stop: async () => {},
            drained: async () => {},
        },
        { known: () => null, lookUp: async () => null },
        { onStroke: (e) => e.stroke, onError: (error) => errors.push(error) },
    );
    await capture.start();
    const failure = {
        code: 111,
        message: 'Capture stopped; close/reopen after resolving the error: (Windows error 111)',
        operation: 'exchange',
    };
    port.postMessage({ type: 'ended', failure, lost: 3 });
    port.postMessage({ type: 'ended', failure, lost: 3 });
    const ended = await capture.done;
    assert.equal(ended.code, 111);
    assert.match(
        ended.message,
        /^Capture stopped: 8,192 strokes waited in the library's queue, as many as it holds, because they were not taken in time; close the context to capture again \(Capture stopped; .*\); 3 strokes in the package's hands could not be sent$/,
    );
    assert.deepEqual(errors, [ended]);
    assert.equal(capture.running, false);
    port.close();
});

test('a handler that blocks the thread for a while still lets the event loop run between strokes', async () => {
    const order = [];
    const ticks = setInterval(() => order.push('tick'), 1);
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        onStroke: (event) => {
            order.push('stroke');
            const until = Date.now() + 20;
            while (Date.now() < until) {
                // A handler that computes for 20 ms at once.
            }
            return event.stroke;
        },
    });
    for (let i = 0; i < 5; i++) {
        await sim.tap(101, 2 + i);
    }
    await capture.drained();
    await capture.stop();
    clearInterval(ticks);
    const strokes = order.filter((what) => what === 'stroke').length;
    assert.equal(strokes, 10);
    // Never two strokes in one turn of the event loop: a timer ran between each two.
    const handled = order.slice(order.indexOf('stroke'), order.lastIndexOf('stroke') + 1).join(' ');
    assert.doesNotMatch(handled, /stroke stroke/, handled);
    assert.equal((await systemInput()).length, 10);
});

test('a handler that blocks the event loop past the deadline is reported once until it answers in time', async () => {
    const errors = [];
    let blocking = true;
    const capture = await session.capture({
        filters: { keyboard: 0xffff },
        deadline: 50,
        onStroke: (event) => {
            const until = Date.now() + (blocking ? 80 : 0);
            while (Date.now() < until) {
                // Every answer comes after its stroke's deadline.
            }
            return event.stroke;
        },
        onError: (error) => errors.push(error),
    });
    for (let i = 0; i < 6; i++) {
        await sim.tap(101, 2 + i);
        await new Promise((resolve) => setTimeout(resolve, 15));
    }
    await capture.drained();
    assert.deepEqual(
        errors.map((error) => error.code),
        [1460],
    );
    // Answers in time end the lateness: the next late answer is reported again.
    blocking = false;
    await sim.tap(101, 30);
    await capture.drained();
    blocking = true;
    await sim.tap(101, 31);
    await capture.drained();
    await capture.stop();
    assert.deepEqual(
        errors.map((error) => error.code),
        [1460, 1460],
    );
    assert.equal((await systemInput()).length, 16);
});
