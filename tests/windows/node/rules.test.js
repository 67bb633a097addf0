'use strict';
// Rules applied by the capture thread, through the testing DLL under Windows: documents set with the JSON
// operations, input produced and the system's records read with the DLL's control call.
//
// Runs under node.exe with QUARROW_LIBRARY (the testing DLL) and QUARROW_KOFFI (koffi's folder) set.
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./library');

const A = 0x1e;
const B = 0x30;
const ESCAPE = 0x01;
const CAPS = 0x3a;
const CONTROL = 0x1d;
const SHIFT = 0x2a;
const TWIN_ID = 'HID\\VID_046D&PID_C31C&REV_6400';

function control(request) {
    const bytes = Buffer.from(JSON.stringify(request), 'utf8');
    const answer = JSON.parse(load().control(bytes, bytes.length));
    assert.equal(answer.ok, true, JSON.stringify(request) + ' answered ' + JSON.stringify(answer));
    return answer.result;
}

// The keyboard records that reached the system since the last look: [source, code, state] each.
function system() {
    return control({ action: 'system_input' }).records.map((r) => [
        r.source_id,
        r.keyboard.code,
        r.keyboard.state,
    ]);
}

// Polls the system's records until `count` have come (10 s at most) and answers them: under Windows
// "settle" can only wait for a quiet period, which a loaded machine may outlast before the capture
// thread has sent what it read.
async function systemRecords(count) {
    const records = [];
    for (let tries = 0; tries < 2000 && records.length < count; tries++) {
        records.push(...system());
        if (records.length < count) {
            await new Promise((resolve) => setTimeout(resolve, 5));
        }
    }
    return records;
}

function settle() {
    assert.deepEqual(control({ action: 'settle', timeout: 10000 }), { settled: true });
}

function key(source, code, state = 0) {
    control({ action: 'input', source_id: source, keyboard: { code, state } });
}

function tap(source, code) {
    key(source, code);
    key(source, code, 1);
}

function oneSection(match, base) {
    return { devices: [{ match, layers: { base } }] };
}

// A fresh driver with two keyboards that look the same (devices 1 and 2) and a session; `body` gets the
// session's call, which answers the response text.
async function withSession(body) {
    const api = load();
    control({ action: 'reset' });
    control({ action: 'add_device', family: 1, source_id: 7, instance_key: 70, hardware_id: TWIN_ID });
    control({ action: 'add_device', family: 1, source_id: 8, instance_key: 80, hardware_id: TWIN_ID });
    const session = [0n];
    assert.equal(api.open(session), 0);
    const call = (operation, args = {}) => {
        const bytes = Buffer.from(JSON.stringify({ operation, arguments: args }), 'utf8');
        return api.call(session[0], bytes, bytes.length);
    };
    try {
        await body(call);
    } finally {
        assert.equal(api.close(session[0]), 0);
        control({ action: 'reset' });
    }
}

const noWarnings = '{"ok":true,"result":{"warnings":[]}}';

test('a rule remaps one of two identical keyboards', () =>
    withSession(async (call) => {
        assert.equal(call('set_rules', { rules: oneSection({ device: 2 }, { A: 'B' }) }), noWarnings);
        tap(7, A);
        tap(8, A);
        assert.deepEqual(await systemRecords(4), [
            [7, A, 0],
            [7, A, 1],
            [8, B, 0],
            [8, B, 1],
        ]);
    }));

test('a tap-hold decides on its timeout with no further input', () =>
    withSession(async (call) => {
        const rule = { CapsLock: { tap: 'Escape', hold: 'ControlLeft', timeout: 1000 } };
        assert.equal(call('set_rules', { rules: oneSection({ device: 1 }, rule) }), noWarnings);
        tap(7, CAPS);
        assert.deepEqual(await systemRecords(2), [
            [7, ESCAPE, 0],
            [7, ESCAPE, 1],
        ]);
        key(7, CAPS);
        settle();
        assert.deepEqual(system(), []);
        assert.deepEqual(await systemRecords(1), [[7, CONTROL, 0]]);
        key(7, CAPS, 1);
        assert.deepEqual(await systemRecords(1), [[7, CONTROL, 1]]);
    }));

test('the host receives what rules hand to it', () =>
    withSession(async (call) => {
        assert.equal(call('set_rules', { rules: oneSection({ device: 1 }, { A: 'host' }) }), noWarnings);
        key(7, A);
        key(7, B);
        // "wait" waits 100 ms at most: a few rounds for a loaded machine.
        let waited = '';
        for (let round = 0; round < 100 && !waited.includes('"device":1'); round++) {
            waited = call('wait', { timeout: 100 });
        }
        assert.equal(waited, '{"ok":true,"result":{"device":1}}');
        assert.equal(
            call('receive', { device: 1, limit: 10 }),
            '{"ok":true,"result":{"device":1,"strokes":[{"code":30,"information":0,"state":0}]}}',
        );
        assert.deepEqual(await systemRecords(1), [[7, B, 0]]);
    }));

test('"close" in the middle of a hold leaves no key down', () =>
    withSession(async (call) => {
        assert.equal(call('set_rules', { rules: oneSection({ device: 1 }, { A: 'Shift+B' }) }), noWarnings);
        key(7, A);
        assert.deepEqual(await systemRecords(2), [
            [7, SHIFT, 0],
            [7, B, 0],
        ]);
        assert.equal(call('close'), '{"ok":true,"result":{}}');
        // "close" answers once the capture thread has ended, so its releases are there already.
        assert.deepEqual(system(), [
            [7, B, 1],
            [7, SHIFT, 1],
        ]);
    }));

test('a device plugged in later is matched', () =>
    withSession(async (call) => {
        assert.equal(
            call('set_rules', { rules: oneSection({ vid: '1234' }, { A: 'B' }) }),
            '{"ok":true,"result":{"warnings":["/devices/0: no present device matches this section"]}}',
        );
        control({
            action: 'add_device',
            family: 1,
            source_id: 5,
            instance_key: 50,
            hardware_id: 'HID\\VID_1234&PID_0001',
        });
        tap(5, A);
        assert.deepEqual(await systemRecords(2), [
            [5, B, 0],
            [5, B, 1],
        ]);
    }));

test('a replaced document in the middle of a press leaves nothing stuck', () =>
    withSession(async (call) => {
        assert.equal(call('set_rules', { rules: oneSection({ device: 1 }, { A: 'ShiftLeft' }) }), noWarnings);
        key(7, A);
        assert.deepEqual(await systemRecords(1), [[7, SHIFT, 0]]);
        assert.equal(
            call('set_rules', { rules: oneSection({ device: 1 }, { A: 'ControlLeft' }) }),
            noWarnings,
        );
        assert.deepEqual(system(), [[7, SHIFT, 1]]);
        key(7, A, 1);
        tap(7, A);
        assert.deepEqual(await systemRecords(2), [
            [7, CONTROL, 0],
            [7, CONTROL, 1],
        ]);
    }));

test('a refused document changes nothing', () =>
    withSession(async (call) => {
        const good = oneSection({ device: 1 }, { A: 'B' });
        assert.equal(call('set_rules', { rules: good }), noWarnings);
        const rules = call('get_rules');
        assert.equal(
            call('set_rules', { rules: oneSection({ device: 1 }, { A: 'Lefft' }) }),
            '{"code":87,"message":"/devices/0/layers/base/A: unknown key \\"Lefft\\"","ok":false}',
        );
        assert.equal(call('get_rules'), rules);
        tap(7, A);
        assert.deepEqual(await systemRecords(2), [
            [7, B, 0],
            [7, B, 1],
        ]);
    }));
