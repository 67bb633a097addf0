'use strict';
// The panic chord and rules on trial through the session: rulesState(), confirmRules(), setRules with
// trialMs and the 'rules_state' event, on the simulated machine (the capture thread runs both).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { once } = require('node:events');
const { openMachine } = require('./machine');

const [SHIFT_LEFT, SHIFT_RIGHT, ESCAPE, A, B] = [42, 54, 1, 30, 48];
const aToB = { devices: [{ match: { kind: 'keyboard' }, layers: { base: { A: 'B' } } }] };
const aToEscape = { devices: [{ match: { kind: 'keyboard' }, layers: { base: { A: 'Escape' } } }] };

// What the system received so far, as "code state" texts of keyboard 101.
async function received(sim) {
    await sim.settle({ timeout: 2000 });
    const { records } = await sim.systemInput();
    return records
        .filter((record) => record.keyboard)
        .map(({ keyboard }) => `${keyboard.code} ${keyboard.state}`);
}

// The next 'rules_state' event that satisfies `wanted`.
async function nextState(session, wanted) {
    for (;;) {
        const [state] = await once(session, 'rules_state');
        if (wanted(state)) {
            return state;
        }
    }
}

async function chord(sim, state) {
    for (const code of [SHIFT_LEFT, SHIFT_RIGHT, ESCAPE]) {
        await sim.input({ source_id: 101, keyboard: { code, state } });
    }
}

test('the panic chord suspends the rules and resumes them, and the session says so', async (t) => {
    const session = await openMachine();
    t.after(() => session.close());
    const sim = session.simulator;
    const states = [];
    session.on('rules_state', (state) => states.push(state));
    await session.setRules(aToB);
    assert.deepEqual(await session.rulesState(), { suspended: false, trial: null });

    const suspended = nextState(session, (state) => state.suspended);
    await chord(sim, 0);
    assert.deepEqual(await suspended, { suspended: true, trial: null });
    await sim.tap(101, A);
    assert.deepEqual(await received(sim), ['42 0', '54 0', '1 0', `${A} 0`, `${A} 1`]);

    await chord(sim, 1);
    const resumed = nextState(session, (state) => !state.suspended);
    await chord(sim, 0);
    await resumed;
    await chord(sim, 1);
    await received(sim);
    await sim.tap(101, A);
    assert.deepEqual(await received(sim), [`${B} 0`, `${B} 1`]);
    assert.deepEqual(states, [
        { suspended: true, trial: null },
        { suspended: false, trial: null },
    ]);
});

test('rules on trial come back to the previous ones unless confirmed', async (t) => {
    const session = await openMachine();
    t.after(() => session.close());
    const sim = session.simulator;
    session.on('rules_state', () => {});
    await session.setRules(aToEscape);
    const kept = await session.rules();

    const began = nextState(session, (state) => state.trial !== null);
    await session.setRules(aToB, { trialMs: 300 });
    const { trial } = await began;
    assert.ok(trial.remaining_ms > 0 && trial.remaining_ms <= 300, JSON.stringify(trial));
    await nextState(session, (state) => state.trial === null);
    assert.deepEqual(await session.rules(), kept);
    await sim.tap(101, A);
    assert.deepEqual(await received(sim), [`${ESCAPE} 0`, `${ESCAPE} 1`]);

    // Confirmed, the tried rules stay.
    await session.setRules(aToB, { trialMs: 300 });
    const confirmed = nextState(session, (state) => state.trial === null);
    await session.confirmRules();
    await confirmed;
    await new Promise((resolve) => setTimeout(resolve, 500));
    await sim.tap(101, A);
    assert.deepEqual(await received(sim), [`${B} 0`, `${B} 1`]);
    assert.deepEqual(await session.rulesState(), { suspended: false, trial: null });
});

test('a trial ends with the capture, and trial times are checked', async (t) => {
    const session = await openMachine();
    t.after(() => session.close());
    await session.setRules(aToEscape);
    for (const trialMs of [0, 600001, 1.5, '15s', null]) {
        await assert.rejects(session.setRules(aToB, { trialMs }), {
            name: 'TypeError',
            code: 'ERR_INVALID_ARG_VALUE',
            message: `trialMs is whole milliseconds, 1 to 600000, not ${JSON.stringify(trialMs)}`,
        });
    }
    await assert.rejects(session.setRules(aToB, { trial: 5 }), { code: 'ERR_INVALID_ARG_VALUE' });
    await assert.rejects(session.call('set_rules', { rules: aToB, trial_ms: 0 }), {
        name: 'QuarrowError',
        code: 87,
        message: 'trial_ms: expected whole milliseconds, 1 to 600000',
    });
    const ended = nextState(session, (state) => state.trial === null);
    await session.setRules(aToB, { trialMs: 600000 });
    await session.cancel();
    assert.deepEqual(await ended, { suspended: false, trial: null });
    await assert.rejects(session.rulesState(), { name: 'QuarrowError', code: 995 });
});
