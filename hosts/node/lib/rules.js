'use strict';
// Rules that the capture thread applies itself (docs/rules.md): the bodies of the session's methods
// setRules, rules, clearRules and simulateRules.
const { isDevice } = require('./device_numbers');
const { parseTimeline } = require('./timeline');
const { invalidArgument, checkedOptions } = require('./errors');

const SIMULATE_OPTIONS = ['devices', 'until', 'defaults'];

function checkDocument(document) {
    if (document === null || typeof document !== 'object' || Array.isArray(document)) {
        throw invalidArgument('A rules document is an object such as {"devices": [...]}');
    }
}

// Sets the rules: the library checks the whole document first and keeps the old rules when it refuses
// it (a QuarrowError with code 87 whose message starts with the JSON pointer of the fault). Answers
// {warnings}; with {sections: true} also {sections}: for each section, the present devices it took, as
// [{device, hardwareId}], matched by the library itself.
async function setRules(session, document, { sections = false } = {}) {
    checkDocument(document);
    if (typeof sections !== 'boolean') {
        throw new TypeError(`setRules takes {sections: true or false}, not ${JSON.stringify(sections)}`);
    }
    const result = await session.call(
        'set_rules',
        sections ? { rules: document, sections } : { rules: document },
    );
    const answer = { warnings: result.warnings ?? [] };
    if (sections) {
        answer.sections = (result.sections ?? []).map((taken) =>
            taken.map(({ device, hardware_id }) => ({ device, hardwareId: hardware_id })),
        );
    }
    return answer;
}

// The rules in effect, normalized by the library, or null.
async function getRules(session) {
    return (await session.call('get_rules')).rules ?? null;
}

// Clears the rules; every key they hold down is released first.
async function clearRules(session) {
    await session.call('clear_rules');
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
// "release all", stroke objects). Options: devices ([{device, hardwareId}], the devices present; by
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
    const input = events.map(({ time, device, keyboard, mouse, release_all: releaseAll, rules }) => {
        if (releaseAll) {
            return { time, release_all: true };
        }
        if (rules !== undefined) {
            return { time, rules };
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

module.exports = { setRules, getRules, clearRules, simulateRules, simulationDevices };
