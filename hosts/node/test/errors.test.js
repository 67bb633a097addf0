'use strict';
// One error model for the whole package: what it refuses before asking the library is a TypeError with
// the code ERR_INVALID_ARG_VALUE (a timeline's fault too, as a TimelineError naming its entry), whatever
// the call and however the argument is wrong, and an unknown option is refused, never ignored; the
// library's failures are QuarrowErrors with its code.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { quarrow, openMachine } = require('./machine');

let session;
before(async () => {
    session = await openMachine();
});
after(async () => {
    await session.close();
});

const RULES = { devices: [{ match: { device: 1 }, layers: { base: { CapsLock: 'Escape' } } }] };

test('every refused argument is a TypeError with ERR_INVALID_ARG_VALUE', async () => {
    const cases = [
        [
            'open with an unknown option',
            () => quarrow.open({ librar: '/x' }),
            /^Unknown option librar of open: library$/,
        ],
        ['open with options that are no object', () => quarrow.open('/x'), /options of open are an object/],
        ['open with a relative library', () => quarrow.open({ library: 'x.so' }), /absolute path/],
        ['setRules with a text', () => session.setRules('x'), /rules document is an object/],
        ['simulateRules with a text', () => session.simulateRules('x', []), /rules document is an object/],
        [
            'simulateRules with an unknown option',
            () => session.simulateRules(RULES, ['A'], { untill: 5 }),
            /^Unknown option untill of simulateRules: devices, until, defaults$/,
        ],
        [
            'simulateRules with an unknown default',
            () => session.simulateRules(RULES, ['A'], { defaults: { keybaord: 2 } }),
            /^Unknown option keybaord of the defaults of simulateRules: keyboard, mouse$/,
        ],
        [
            'simulateRules until that is no number',
            () => session.simulateRules(RULES, ['A'], { until: '5' }),
            /until/,
        ],
        [
            'simulateRules with a device out of range',
            () => session.simulateRules(RULES, ['A'], { devices: [{ device: 21 }] }),
            /device number is 1\.\.20/,
        ],
        [
            'capture with an unknown option',
            () => session.capture({ onStroke() {}, deadlin: 5 }),
            /^Unknown option deadlin of capture/,
        ],
        ['find with an unknown criterion', () => session.find({ VID: 1 }), /^Unknown criterion VID/],
        [
            'onKey with an unknown option',
            () => session.onKey(1, 'A', () => {}, { blok: true }),
            /^Unknown option blok of onKey: block$/,
        ],
        [
            'onMouse with an unknown option',
            () => session.onMouse(11, () => {}, { blok: true }),
            /^Unknown option blok of onMouse: block$/,
        ],
        [
            'exchange with an unknown option',
            () => session.exchange([], { timout: 5 }),
            /^Unknown option timout of exchange: timeout, limit$/,
        ],
        ['a simulator action that is no text', () => session.simulator.control(5), /action must be a string/],
    ];
    for (const [what, call, message] of cases) {
        await assert.rejects(call, (error) => {
            assert.ok(error instanceof TypeError, `${what}: ${error}`);
            assert.equal(error.code, 'ERR_INVALID_ARG_VALUE', what);
            assert.match(error.message, message, what);
            return true;
        });
    }
});

test('a timeline that cannot be read is a TimelineError, a TypeError naming its entry', async () => {
    const cases = [
        [['A', 'Hyper down'], 1, /^entry 2: unknown key "Hyper"$/],
        [['MouseBack', '11: A'], 1, /^entry 2: A is a keyboard key; device 11 is a mouse$/],
        ['A', null, /^a timeline is an array of entries$/],
    ];
    for (const [timeline, index, message] of cases) {
        await assert.rejects(session.simulateRules(RULES, timeline), (error) => {
            assert.ok(error instanceof quarrow.TimelineError, String(error));
            assert.ok(error instanceof TypeError);
            assert.equal(error.name, 'TimelineError');
            assert.equal(error.code, 'ERR_INVALID_ARG_VALUE');
            assert.equal(error.index, index);
            assert.match(error.message, message);
            return true;
        });
    }
});

test("the library's refusals are QuarrowErrors with its code", async () => {
    await assert.rejects(
        session.setRules({ devices: [{ layers: { base: { CapsLock: 'Hyper' } } }] }),
        (error) => {
            assert.ok(error instanceof quarrow.QuarrowError);
            assert.equal(error.code, 87);
            assert.match(error.message, /^\/devices\/0\/layers\/base\/CapsLock/);
            return true;
        },
    );
    await assert.rejects(quarrow.open({ library: '/nowhere/librezozaviverAdadARA.so' }), {
        name: 'QuarrowError',
        code: 126,
        file: '/nowhere/librezozaviverAdadARA.so',
    });
});
