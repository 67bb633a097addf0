'use strict';
// quarrow-remap test RULES CASES: each case is a timeline of input and the output it expects; both run
// through the library's rules simulation, and a case whose output differs is shown with a diff.
//
//   {"devices": [{"device": 1, "hardware_id": "HID\\VID_046D&PID_C31C"}],
//    "cases": [{"name": "a tap of CapsLock is Escape",
//               "input": ["CapsLock down", "50ms", "CapsLock up"],
//               "output": ["Escape down", "Escape up"]}]}
//
// "focus" (of the file, or of a case) is the window in front when a case starts, in the library's form
// ({"exe": "wt.exe", "title": "..."}, or null for none); a case's input may change it with
// {"focus": ...} entries. Without it no window is in front.
//
// An expected output with a time entry ("200ms") is compared with its times, counted from 0; one without
// any compares the order of the strokes only. Strokes handed to the host are written "host F13 down".
const { readSource, libraryFaultText, warningTexts } = require('./files');
const { parseTimeline, timelineText, simulatedEvent, TimelineError } = require('../timeline');
const { simulationDevices } = require('../rules');
const { firstDevices } = require('../device_numbers');
const { lineDiff } = require('../line_diff');

const CASE_MEMBERS = ['name', 'input', 'output', 'devices', 'until', 'focus'];

class CaseFault extends Error {}

// The input as an array, for a window in front put before it; readTimeline refuses anything else.
function toArray(input) {
    return Array.isArray(input) ? input : [];
}

// A fault of the cases file at the place of `pointer`.
function caseFault(source, pointer, message) {
    return new CaseFault(source.explain(`${pointer}: ${message}`, 'error'));
}

function readTimeline(source, pointer, entries, defaults) {
    try {
        return parseTimeline(entries, defaults);
    } catch (error) {
        if (error instanceof TimelineError) {
            const at = error.index === null ? pointer : `${pointer}/${error.index}`;
            throw caseFault(source, at, error.message.replace(/^entry \d+: /, ''));
        }
        throw error;
    }
}

// The window in front at a case's start, checked as a timeline's focus entry is.
function checkFocus(source, pointer, focus) {
    try {
        parseTimeline([{ focus }]);
    } catch (error) {
        if (error instanceof TimelineError) {
            throw caseFault(source, pointer, error.message.replace(/^entry \d+: /, ''));
        }
        throw error;
    }
}

function readDevices(source, pointer, devices) {
    if (!Array.isArray(devices)) {
        throw caseFault(
            source,
            pointer,
            'expected an array of devices, [{"device": 1, "hardware_id": "..."}]',
        );
    }
    try {
        return simulationDevices(devices);
    } catch (error) {
        throw caseFault(source, pointer, error.message);
    }
}

// The cases of the file: [{name, pointer, input, expected, devices, until}], each timeline parsed.
function readCases(source) {
    const value = source.value;
    const list = Array.isArray(value) ? value : value?.cases;
    if (!Array.isArray(list)) {
        throw caseFault(
            source,
            Array.isArray(value) ? '' : '/cases',
            'expected an array of cases, or {"devices": [...], "cases": [...]}',
        );
    }
    const base = Array.isArray(value) ? '' : '/cases';
    const sharedFocus =
        !Array.isArray(value) && Object.prototype.hasOwnProperty.call(value, 'focus')
            ? value.focus
            : undefined;
    const shared =
        !Array.isArray(value) && value.devices !== undefined
            ? readDevices(source, '/devices', value.devices)
            : null;
    return list.map((entry, index) => {
        const pointer = `${base}/${index}`;
        if (entry === null || typeof entry !== 'object' || Array.isArray(entry)) {
            throw caseFault(source, pointer, 'expected a case: {"name", "input", "output"}');
        }
        for (const member of Object.keys(entry)) {
            if (!CASE_MEMBERS.includes(member)) {
                throw caseFault(
                    source,
                    `${pointer}/${member}`,
                    `unknown member of a case; expected ${CASE_MEMBERS.map((m) => `"${m}"`).join(', ')}`,
                );
            }
        }
        for (const member of ['input', 'output']) {
            if (entry[member] === undefined) {
                throw caseFault(source, pointer, `a case needs "${member}"`);
            }
        }
        if (entry.until !== undefined && !(Number.isInteger(entry.until) && entry.until >= 0)) {
            throw caseFault(source, `${pointer}/until`, 'expected whole milliseconds');
        }
        const devices =
            entry.devices !== undefined ? readDevices(source, `${pointer}/devices`, entry.devices) : shared;
        const defaults = firstDevices(devices ?? []);
        const focus = Object.prototype.hasOwnProperty.call(entry, 'focus') ? entry.focus : sharedFocus;
        const entries = focus === undefined ? entry.input : [{ focus }, ...toArray(entry.input)];
        if (focus !== undefined) {
            checkFocus(source, entry.focus === undefined ? '/focus' : `${pointer}/focus`, focus);
        }
        const input = readTimeline(source, `${pointer}/input`, entry.input, defaults);
        const expected = readTimeline(source, `${pointer}/output`, entry.output, defaults);
        const timed = entry.output.some(
            (item) => typeof item === 'string' && /^\d+\s*(ms|s)$/i.test(item.trim()),
        );
        return {
            name: typeof entry.name === 'string' ? entry.name : `case ${index + 1}`,
            pointer,
            entries,
            input,
            expected,
            timed,
            devices,
            defaults,
            until: entry.until,
        };
    });
}

// Runs one case: {passed, lines}, the lines of its diff when it failed.
async function runCase(session, document, testCase) {
    const { events } = await session.simulateRules(document, testCase.entries, {
        devices: testCase.devices ?? undefined,
        until: testCase.until,
        defaults: testCase.defaults,
    });
    const options = { defaults: testCase.defaults, timed: testCase.timed };
    const expected = timelineText(testCase.expected.events, options);
    const received = timelineText(events.map(simulatedEvent), options);
    const passed = expected.length === received.length && expected.every((line, i) => line === received[i]);
    return { passed, expected, received };
}

// Answers the exit code: 0 when every case passed, 1 otherwise. A file that cannot be read is shown and
// thrown as Shown.
async function runCases(session, rulesFile, casesFile, print) {
    const rules = readSource(rulesFile, print);
    const cases = readSource(casesFile, print);
    let list;
    try {
        list = readCases(cases);
    } catch (error) {
        if (error instanceof CaseFault) {
            print(error.message);
            return 1;
        }
        throw error;
    }
    try {
        const { warnings } = await session.simulateRules(rules.value, []);
        warningTexts(rules, warnings, '/rules').forEach((text) => print(text));
    } catch (error) {
        print(libraryFaultText(rules, error, '/rules'));
        return 1;
    }
    let failed = 0;
    for (const [index, testCase] of list.entries()) {
        let outcome;
        try {
            outcome = await runCase(session, rules.value, testCase);
        } catch (error) {
            failed += 1;
            print(`FAIL ${index + 1} - ${testCase.name}: the library refused the case: ${error.message}`);
            continue;
        }
        const { passed, expected, received } = outcome;
        if (passed) {
            print(`ok ${index + 1} - ${testCase.name}`);
            continue;
        }
        failed += 1;
        const { line } = cases.locate(testCase.pointer);
        print(`FAIL ${index + 1} - ${testCase.name} (${casesFile}:${line})`);
        print(
            `    input: ${testCase.entries.map((entry) => (typeof entry === 'string' ? entry : JSON.stringify(entry))).join(', ')}`,
        );
        print('    output (- expected, + received):');
        lineDiff(expected, received).forEach((text) => print(`      ${text}`));
    }
    print(
        `${list.length} case${list.length === 1 ? '' : 's'}: ${list.length - failed} passed, ${failed} failed`,
    );
    return failed === 0 ? 0 : 1;
}

module.exports = { runCases, readCases, runCase };
