'use strict';
// The testing DLL's control call as a host's test meets it: the envelope's answer to a request that is
// not UTF-8, and "settle" with the longest timeouts while a capture runs.
//
// Runs under node.exe with QUARROW_LIBRARY (the testing DLL) and QUARROW_KOFFI (koffi's folder) set.
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./library');

// The answer's bytes as the DLL wrote them, before any decoding; null when there is none.
let rawControl = null;
function controlBytes(request) {
    const { koffi, library, release } = load();
    rawControl ??= library.func('quarrow_sim_control', 'void *', ['const void *', 'uint32_t']);
    const answer = rawControl(request, request.length);
    if (answer === null) {
        return null;
    }
    const bytes = [];
    for (let at = 0; ; at++) {
        const byte = koffi.decode(answer, at, 'uint8_t');
        if (byte === 0) {
            break;
        }
        bytes.push(byte);
    }
    release(answer);
    return Buffer.from(bytes);
}

// The answer to a request of these bytes, which must be well-formed UTF-8.
function control(request) {
    const bytes = controlBytes(Buffer.isBuffer(request) ? request : Buffer.from(request, 'utf8'));
    assert.notEqual(bytes, null, 'no answer');
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
}

function expectSuccess(request) {
    assert.match(control(request), /^\{"ok":true,/, request);
}

test('a request that is not UTF-8 is refused with 87 in well-formed UTF-8', () => {
    const refused = (column, quoted) =>
        `{"code":87,"message":"[json.exception.parse_error.101] parse error at line 1, column ${column}: ` +
        `syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\\"${quoted}'","ok":false}`;
    const action = (...bytes) =>
        Buffer.concat([Buffer.from('{"action":"'), Buffer.from(bytes), Buffer.from('"}')]);
    const cases = [
        ['a lone continuation byte', action(0x80), refused(12, '\ufffd')],
        ['a sequence cut short', action(0xe2, 0x82), refused(14, '\ufffd\\"')],
        ['an overlong form', action(0xc0, 0xaf), refused(12, '\ufffd')],
        ['an encoded surrogate', action(0xed, 0xa0, 0x80), refused(13, '\ufffd\ufffd')],
    ];
    for (const [name, request, answer] of cases) {
        assert.equal(control(request), answer, name);
    }
    assert.equal(
        control('{"action":"\u00e9\u{1F600}"}'),
        '{"code":50,"message":"Unknown action","ok":false}',
    );
});

test('settle takes every timeout up to the largest while a capture runs', () => {
    const api = load();
    expectSuccess('{"action":"reset"}');
    const timeouts = [
        '1000',
        '9223372036854',
        '9223372036855',
        '9223372036854775807',
        '18446744073709551615',
    ];
    const settled = '{"ok":true,"result":{"settled":true}}';
    for (const timeout of timeouts) {
        assert.equal(
            control(`{"action":"settle","timeout":${timeout}}`),
            settled,
            `nothing captures, ${timeout}`,
        );
    }
    const session = [0n];
    assert.equal(api.open(session), 0);
    try {
        const initialize = Buffer.from('{"operation":"initialize"}', 'utf8');
        assert.equal(api.call(session[0], initialize, initialize.length), '{"ok":true,"result":{}}');
        // The capture thread waits for input; settling takes the quiet period, so its deadline is looked at.
        for (const timeout of timeouts) {
            assert.equal(
                control(`{"action":"settle","timeout":${timeout}}`),
                settled,
                `a capture runs, ${timeout}`,
            );
        }
    } finally {
        assert.equal(api.close(session[0]), 0);
        expectSuccess('{"action":"reset"}');
    }
});
