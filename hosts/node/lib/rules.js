'use strict';
// Rules that the capture thread applies itself (docs/rules.md): the bodies of the session's methods
// setRules, rules, clearRules, confirmRules, rulesState and simulateRules, and the watch behind the
// session's 'rules_state' event.
const { isDevice } = require('./device_numbers');
const { parseTimeline } = require('./timeline');
const { invalidArgument, checkedOptions } = require('./errors');

const SIMULATE_OPTIONS = ['devices', 'until', 'defaults'];

function checkDocument(document) {
    if (document === null || typeof document !== 'object' || Array.isArray(document)) {
        throw invalidArgument('A rules document is an object such as {"devices": [...]}');
    }
}

// How often a session looks at the rules' state while rules are set and 'rules_state' has listeners:
// the panic chord and the end of a trial happen in the capture thread, which tells nobody.
const RULES_STATE_POLL_MS = 100;

// The state the library answers ({suspended, trial: null | {remaining_ms}}), followed for the session's
// 'rules_state' event: it is emitted when the rules are suspended or resumed, and when a trial begins
// or ends.
class RulesStateWatch {
    constructor(session) {
        this._session = session;
        this._last = 'false/none';
        this._rulesSet = false;
        this._timer = null;
        this._looking = false;
    }

    // Whether rules are set: they are watched only then.
    rulesSet(set) {
        this._rulesSet = set;
        this.update();
    }

    // Starts or stops looking, as rules and listeners come and go.
    update() {
        const wanted =
            this._rulesSet && !this._session.closed && this._session.listenerCount('rules_state') > 0;
        if (wanted && this._timer === null) {
            // It keeps the process alive, as a listener waiting for news expects.
            this._timer = setInterval(() => this._look(), RULES_STATE_POLL_MS);
        } else if (!wanted && this._timer !== null) {
            clearInterval(this._timer);
            this._timer = null;
        }
    }

    async _look() {
        if (this._looking) {
            return;
        }
        this._looking = true;
        try {
            await this._session.rulesState();
        } catch {
            // Capture has stopped, or the session is closing: nothing more to watch.
            this.rulesSet(false);
        } finally {
            this._looking = false;
        }
    }

    // Capture or the context has ended, and the rules with it: no suspension and no trial any more.
    ended() {
        this.rulesSet(false);
        this.note({ suspended: false, trial: null });
    }

    // A state the library answered; `fresh` when a new trial began, which is news even after another.
    note(state, fresh = false) {
        const key = `${state.suspended}/${state.trial === null ? 'none' : 'trial'}`;
        if (key !== this._last || fresh) {
            this._last = key;
            this._session.emit('rules_state', state);
        }
    }
}

function checkTrial(trialMs) {
    if (!Number.isInteger(trialMs) || trialMs < 1 || trialMs > 600000) {
        throw invalidArgument(`trialMs is whole milliseconds, 1 to 600000, not ${JSON.stringify(trialMs)}`);
    }
}

// Sets the rules: the library checks the whole document first and keeps the old rules when it refuses
// it (a QuarrowError with code 87 whose message starts with the JSON pointer of the fault). With trialMs
// the rules are on trial: the previous rules come back after that many milliseconds unless
// confirmRules (or setRules again) keeps them. Answers {warnings}; with {sections: true} also
// {sections}: for each section, the present devices it took, as [{device, hardwareId}], matched by the
// library itself.
async function setRules(session, document, options) {
    checkDocument(document);
    const { trialMs, sections = false } = checkedOptions(options, ['trialMs', 'sections'], 'setRules');
    if (typeof sections !== 'boolean') {
        throw new TypeError(`setRules takes {sections: true or false}, not ${JSON.stringify(sections)}`);
    }
    const args = { rules: document };
    if (trialMs !== undefined) {
        checkTrial(trialMs);
        args.trial_ms = trialMs;
    }
    if (sections) {
        args.sections = sections;
    }
    const result = await session.call('set_rules', args);
    session._rulesWatch.rulesSet(true);
    await noteState(session, trialMs !== undefined);
    const answer = { warnings: result.warnings ?? [] };
    if (sections) {
        answer.sections = (result.sections ?? []).map((taken) =>
            taken.map(({ device, hardware_id }) => ({ device, hardwareId: hardware_id })),
        );
    }
    return answer;
}

// Keeps the rules on trial; nothing happens when none are.
async function confirmRules(session) {
    await session.call('confirm_rules');
    await noteState(session);
}

// {suspended, trial: null | {remaining_ms}}: whether the panic chord has suspended the rules, and the
// time left of a trial.
async function rulesState(session) {
    const state = await session.call('rules_state');
    session._rulesWatch.note(state);
    return state;
}

// After a change of the rules, for the 'rules_state' event, when anyone listens.
async function noteState(session, fresh = false) {
    if (session.listenerCount('rules_state') > 0) {
        session._rulesWatch.note(await session.call('rules_state'), fresh);
    }
}

// The rules in effect, normalized by the library, or null.
async function getRules(session) {
    return (await session.call('get_rules')).rules ?? null;
}

// Clears the rules; every key they hold down is released first. A trial or a suspension ends with them.
async function clearRules(session) {
    await session.call('clear_rules');
    session._rulesWatch.rulesSet(false);
    await noteState(session);
}

// Devices as the simulation takes them: [{device, hardware_id}], from the package's Device objects
// ({device, hardwareId}) or the library's form.
function simulationDevices(devices) {
    return devices.map((entry) => {
        const device = entry.device;
        if (!isDevice(device)) {
            throw invalidArgument(`A device number is 1..20, not ${JSON.stringify(device)}`);
        }
        const hardwareId = entry.hardware_id ?? entry.hardwareId ?? '';
        if (typeof hardwareId !== 'string') {
            throw invalidArgument(`The hardware ID of device ${device} is a text`);
        }
        return { device, hardware_id: hardwareId };
    });
}

// Runs a timeline through a rules document with no capture, no driver and no administrator: the
// library's "simulate_rules". `timeline` is written as lib/timeline.js reads it ("CapsLock down", "50ms",
// "release all", {"focus": window}, stroke objects). Options: devices ([{device, hardwareId}], the devices present; by
// default a device is seen with no hardware ID at its first stroke), until (ms; by default the end of a timeline whose last entry is
// a time, and otherwise until the rules have nothing left to do), defaults ({keyboard, mouse}: the
// devices of entries without a number). Answers the library's result, {events: [{device, time, what,
// keyboard | mouse}], warnings}; the pointers of its faults and warnings start with "/rules" for the
// document and "/input/N" for the timeline's N-th stroke.
async function simulateRules(session, document, timeline, options) {
    const { devices, until, defaults } = checkedOptions(options, SIMULATE_OPTIONS, 'simulateRules');
    checkDocument(document);
    if (devices !== undefined && !Array.isArray(devices)) {
        throw invalidArgument('devices is a list of {device, hardwareId}');
    }
    if (until !== undefined && !(Number.isInteger(until) && until >= 0)) {
        throw invalidArgument(`until is a whole number of milliseconds, not ${JSON.stringify(until)}`);
    }
    checkedOptions(defaults, ['keyboard', 'mouse'], 'the defaults of simulateRules');
    const { events, end, trailing } = parseTimeline(timeline, defaults);
    const input = events.map(({ time, device, keyboard, mouse, release_all: releaseAll, rules, focus }) => {
        if (releaseAll) {
            return { time, release_all: true };
        }
        if (rules !== undefined) {
            return { time, rules };
        }
        if (focus !== undefined) {
            return { time, focus };
        }
        return keyboard !== undefined ? { time, device, keyboard } : { time, device, mouse };
    });
    const args = { rules: document, input };
    if (devices !== undefined) {
        args.devices = simulationDevices(devices);
    }
    const stop = until ?? (trailing ? end : undefined);
    if (stop !== undefined) {
        args.until = stop;
    }
    const result = await session.call('simulate_rules', args);
    return { events: result.events, warnings: result.warnings ?? [] };
}

module.exports = {
    setRules,
    getRules,
    clearRules,
    confirmRules,
    rulesState,
    simulateRules,
    simulationDevices,
    RulesStateWatch,
};
