'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { quarrow, openMachine, simulatedMachineOnly } = require('./machine');

let session;
before(async () => {
    session = await openMachine();
});
after(async () => {
    await session.close();
});

test('operations answer their results', async (t) => {
    const cases = [
        ['check keyboard', () => session.check(3), { keyboard: true, mouse: false, valid: true }],
        ['check mouse', () => session.check(15), { keyboard: false, mouse: true, valid: true }],
        [
            'check_stroke fills absent keys',
            () => session.checkStroke(11, { x: -10 }),
            { flags: 0, information: 0, rolling: 0, state: 0, x: -10, y: 0 },
        ],
        ['installed', () => session.installed(), true],
        ['get_precedence', () => session.getPrecedence(1), 0],
        ['wait without input', () => session.wait(0), 0],
        ['receive without input', () => session.receive(2, 4), []],
        ['hardware_id', () => session.hardwareId(2), 'HID\\VID_04D9&PID_1702&MI_01&Col02'],
        ['hardware_id of an absent device', () => session.hardwareId(5), ''],
        ['last_error after success', () => session.lastError(), { code: 0, message: '' }],
    ];
    for (const [name, run, expected] of cases) {
        await t.test(name, async () => assert.deepEqual(await run(), expected));
    }
});

test('set_filter then get_filter per family', async () => {
    await session.setFilter('mouse', 0x1003);
    assert.equal(await session.getFilter(12), 0x1003);
    assert.equal(await session.getFilter(1), 0);
    await session.setFilter('mouse', 0);
});

test('failure responses become QuarrowErrors with code and message', async (t) => {
    const cases = [
        ['device 0', () => session.check(0), 87, 'Invalid interception device'],
        ['device 21', () => session.check(21), 87, 'Integer out of range'],
        ['device as text', () => session.check('3'), 87, 'Expected nonnegative integer'],
        [
            'filter kind',
            () => session.setFilter('Keyboard', 1),
            87,
            'Filter kind must be keyboard, mouse or all',
        ],
        ['receive limit 0', () => session.receive(1, 0), 87, 'Limit must be positive'],
        ['send nothing', () => session.send(1, []), 87, 'Expected 1..1024 strokes'],
        ['unknown operation', () => session.call('CHECK'), 50, 'Unknown operation'],
        [
            'stroke of the wrong family',
            () => session.checkStroke(11, { code: 1 }),
            87,
            'Unknown wire field: code',
        ],
    ];
    for (const [name, run, code, message] of cases) {
        await t.test(name, async () => {
            await assert.rejects(run, (error) => {
                assert.ok(error instanceof quarrow.QuarrowError);
                assert.equal(error.code, code);
                assert.equal(error.message, message);
                assert.equal(error.lastError, undefined);
                return true;
            });
        });
    }
});

test('capture-layer failures reported through last_error reject with the record', async (t) => {
    await t.test('set_precedence other than 0', async () => {
        await assert.rejects(session.setPrecedence(1, 5), (error) => {
            assert.equal(error.code, 50);
            assert.match(error.message, /^This driver supports one capture owner/);
            assert.deepEqual(error.lastError, { code: 50, message: error.message });
            return true;
        });
        // The record stays the session's: the next reader sees the same failure.
        assert.equal((await session.lastError()).code, 50);
    });
    await t.test('send to a number never given out', async () => {
        await assert.rejects(session.send(7, { code: 30 }), (error) => {
            assert.equal(error.code, 1167);
            assert.match(error.message, /^Device disconnected/);
            assert.equal(error.accepted, 0);
            return true;
        });
    });
});

test('lengths are UTF-8 byte counts', async () => {
    // A key outside ASCII comes back exactly: a request measured in characters would be cut short.
    await assert.rejects(session.checkStroke(1, { 'Größe✓𝄞': 1 }), {
        code: 87,
        message: 'Unknown wire field: Größe✓𝄞',
    });
    await session.simulator.addDevice({
        family: 1,
        source_id: 103,
        instance_key: 9,
        hardware_id: 'HID\\VID_1234&PID_ABCD&Tastatur-Ü',
    });
    assert.equal(await session.hardwareId(3), 'HID\\VID_1234&PID_ABCD&Tastatur-Ü');
    await session.simulator.removeDevice({ source_id: 103, instance_key: 9 });
});

test('parallel calls run in order on the session thread: no 170, each last_error is its own', async () => {
    const calls = [];
    for (let round = 0; round < 100; round++) {
        calls.push(
            session.setPrecedence(1, round % 2 === 0 ? 1 : 0).then(
                () => 0,
                (error) => error.code,
            ),
        );
        calls.push(session.lastError().then((record) => record.code));
        calls.push(session.check(1 + (round % 20)).then(() => 'checked'));
    }
    const results = await Promise.all(calls);
    for (let round = 0; round < 100; round++) {
        const expected = round % 2 === 0 ? 50 : 0;
        assert.deepEqual(
            results.slice(round * 3, round * 3 + 3),
            [expected, expected, 'checked'],
            `round ${round}`,
        );
    }
});

test('a blocking wait leaves the event loop free', async () => {
    let ticks = 0;
    const timer = setInterval(() => ticks++, 1);
    const device = await session.wait(100);
    clearInterval(timer);
    assert.equal(device, 0);
    // With the wait on this thread the timer could not have run before it returned.
    assert.ok(ticks > 0);
});

test('devices lists identities and find picks by what stays the same', async () => {
    const devices = await session.devices();
    assert.deepEqual(
        devices.map(({ device, kind, vid, pid, interface: mi, collection, revision }) => [
            device,
            kind,
            vid,
            pid,
            mi,
            collection,
            revision,
        ]),
        [
            [1, 'keyboard', '046D', 'C31C', 0, null, null],
            [2, 'keyboard', '04D9', '1702', 1, 2, null],
            [11, 'mouse', '046D', 'C077', null, null, '7200'],
        ],
    );
    const cases = [
        [{ vid: 0x04d9, pid: '1702' }, 2],
        [{ vid: '046d' }, 1],
        [{ vid: '0x046D', kind: 'mouse' }, 11],
        [{ interface: 1 }, 2],
        [{ hardwareId: 'hid\\vid_046d&pid_c077&rev_7200' }, 11],
        [{ vid: 0x1111 }, null],
    ];
    for (const [criteria, expected] of cases) {
        const found = await session.find(criteria);
        assert.equal(found === null ? null : found.device, expected, JSON.stringify(criteria));
    }
    // What find() cannot match is refused, never ignored.
    const refused = [
        [{ vid: 'xyz' }, /^vid must be a 16-bit number or a hex text/],
        [
            { VID: 0x046d },
            /^Unknown criterion VID of find: kind, vid, pid, interface, collection, hardwareId$/,
        ],
        [{ kind: 'keybaord' }, /^Unknown kind "keybaord" of find: keyboard or mouse$/],
        [{ interface: '1' }, /^interface must be a number 0\.\.255$/],
        [{ hardwareId: 7 }, /^hardwareId must be a text$/],
        [null, /^find takes an object of criteria$/],
    ];
    for (const [criteria, message] of refused) {
        await assert.rejects(session.find(criteria), {
            name: 'TypeError',
            code: 'ERR_INVALID_ARG_VALUE',
            message,
        });
    }
});

test('after cancel, filter operations reject with the stop code until the context is closed', async () => {
    await session.initialize();
    await session.cancel();
    await assert.rejects(session.getFilter(1), { code: 995 });
    assert.equal(await session.getPrecedence(1), 0);
    await session.closeContext();
    assert.equal(await session.getFilter(1), 0);
});

test(
    'a context that cannot be created rejects with the recorded code, and the next call tries again',
    { skip: simulatedMachineOnly },
    async () => {
        await session.closeContext();
        await session.simulator.admin({ admin: false });
        await assert.rejects(session.initialize(), {
            code: 5,
            message: 'Cannot create interception context',
        });
        await assert.rejects(session.getFilter(1), {
            code: 5,
            message: 'Cannot create interception context',
        });
        await session.simulator.admin({ admin: true });
        assert.equal(await session.getFilter(1), 0);
    },
);
