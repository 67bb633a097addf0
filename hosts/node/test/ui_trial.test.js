'use strict';
// The rules page's side of rules on trial, against a session that answers "set_rules", "confirm_rules"
// and "rules_state" as agreed for them: what the page sets, keeps and undoes, what it believes is in
// effect when a trial runs out, and that nothing else changes the rules while one runs. The library's
// own trial is tested where it is built; the browser test runs the whole path where the library has it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { Backend } = require('../lib/ui/backend');
const { until } = require('./machine');

// A session whose trial state is `state.trial`; every call is recorded.
function trialSession({ trials = true } = {}) {
    const calls = [];
    const state = { trial: null };
    return {
        calls,
        state,
        async devices() {
            return [{ device: 2, kind: 'keyboard', hardwareId: 'HID\\VID_046D&PID_C31C' }];
        },
        async call(operation, args = {}) {
            calls.push([operation, args]);
            if (operation === 'rules_state') {
                if (!trials) {
                    throw new Error('Unknown operation');
                }
                return { suspended: false, trial: state.trial };
            }
            if (operation === 'set_rules') {
                state.trial = args.trial_ms === undefined ? null : { remaining_ms: args.trial_ms };
                return { warnings: [] };
            }
            if (operation === 'confirm_rules') {
                state.trial = null;
            }
            return {};
        },
        async clearRules() {
            calls.push(['clear_rules', {}]);
        },
    };
}

const text = (key) => JSON.stringify({ devices: [{ layers: { base: { CapsLock: key } } }] });
const doc = (key) => JSON.parse(text(key));
const sets = (session) =>
    session.calls.filter(([operation]) => operation === 'set_rules').map(([, args]) => args);

test('rules on trial: kept when confirmed, back to the rules before when undone or run out', async () => {
    const session = trialSession();
    const backend = new Backend({ session });
    const told = [];
    backend.subscribe((event) => told.push(event));
    await backend.start();
    assert.equal(backend.trialSupported, true);

    await backend.call('apply', { text: text('Escape') });
    // Picking lets every device's input through as it came; a trial ends that first.
    backend.picking = true;
    await backend.call('apply', { text: text('F13'), trialMs: 30000 });
    assert.equal(backend.picking, false);
    assert.deepEqual(sets(session).slice(-2), [
        { rules: doc('Escape') },
        { rules: doc('F13'), trial_ms: 30000 },
    ]);
    assert.deepEqual(backend.effective, doc('Escape'));
    // While it runs nothing else changes the rules: another apply, picking, the live view.
    await assert.rejects(backend.call('apply', { text: text('F14'), trialMs: 1000 }), /on trial first/);
    await assert.rejects(backend.call('pick', { on: true }), /on trial first/);
    await assert.rejects(backend.call('live', { on: true, device: 2 }), /on trial first/);
    assert.equal(sets(session).length, 3);

    assert.deepEqual(await backend.call('confirm', {}), {
        kept: true,
        state: { suspended: false, trial: null },
    });
    assert.deepEqual(backend.effective, doc('F13'));
    assert.deepEqual(await backend.call('confirm', {}), { kept: false });

    // Undone: the rules before it are set again, without a trial.
    await backend.call('apply', { text: text('F14'), trialMs: 30000 });
    await backend.call('revert', {});
    assert.deepEqual(sets(session).at(-1), { rules: doc('F13') });
    assert.deepEqual(backend.effective, doc('F13'));

    // Run out: the library went back by itself; the page says so and believes the rules before.
    await backend.call('apply', { text: text('F15'), trialMs: 30000 });
    const count = sets(session).length;
    session.state.trial = null;
    await until(() => told.some((event) => event.ended === 'expired'), 'the end of the trial');
    assert.equal(backend.trial, null);
    assert.deepEqual(backend.effective, doc('F13'));
    assert.equal(sets(session).length, count);
    await backend.close();
});

test('a library without rules on trial applies at once and refuses a trial', async () => {
    const session = trialSession({ trials: false });
    const backend = new Backend({ session });
    await backend.start();
    assert.equal(backend.trialSupported, false);
    await assert.rejects(backend.call('apply', { text: text('F13'), trialMs: 1000 }), /no rules on trial/);
    assert.deepEqual(sets(session), []);
    await backend.call('apply', { text: text('F13') });
    assert.deepEqual(sets(session), [{ rules: doc('F13') }]);
    assert.deepEqual(backend.effective, doc('F13'));
    await backend.close();
});
