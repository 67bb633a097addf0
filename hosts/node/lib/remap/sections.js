'use strict';
// Which present device each device section of a rules document applies to, for the command's status
// lines. The library decides this itself when it applies the rules; this is the same rule, written
// again for showing it: sections are tried in order and the first whose every condition holds takes the
// device (docs/rules.md).
// TODO(rules status): ask the library instead, once "set_rules" answers which devices each section took.
const { kindOf } = require('../device_numbers');
const { parseHardwareId } = require('../hardware_id');

// A match's number given as a JSON integer or as hex digits ("046D", "0x046d").
function matchNumber(value) {
    if (Number.isInteger(value)) {
        return value;
    }
    if (typeof value === 'string' && /^(0x)?[0-9a-f]{1,4}$/i.test(value)) {
        return parseInt(value.replace(/^0x/i, ''), 16);
    }
    return null;
}

// '*' any run of characters, '?' any one; letters match without regard to case.
function patternMatches(pattern, text) {
    const expression = pattern
        .split('')
        .map((c) =>
            c === '*' ? '[\\s\\S]*' : c === '?' ? '[\\s\\S]' : c.replace(/[\\^$.|+()[\]{}]/g, '\\$&'),
        )
        .join('');
    return new RegExp(`^${expression}$`, 'i').test(text);
}

function sectionMatches(match, { device, hardwareId }) {
    if (match.device !== undefined && match.device !== device) {
        return false;
    }
    if (match.kind !== undefined && match.kind !== kindOf(device)) {
        return false;
    }
    const parts = parseHardwareId(hardwareId);
    const fields = [
        ['vid', parts.vid === null ? null : parseInt(parts.vid, 16)],
        ['pid', parts.pid === null ? null : parseInt(parts.pid, 16)],
        ['rev', parts.revision === null ? null : parseInt(parts.revision, 16)],
        ['mi', parts.interface],
        ['col', parts.collection],
    ];
    for (const [name, found] of fields) {
        if (match[name] !== undefined && matchNumber(match[name]) !== found) {
            return false;
        }
    }
    return match.hardware_id === undefined || patternMatches(match.hardware_id, hardwareId);
}

// For each section of the document, the present devices it takes: [[device, ...], ...].
function devicesBySection(document, devices) {
    const sections = Array.isArray(document?.devices) ? document.devices : [];
    const taken = sections.map(() => []);
    for (const device of devices) {
        const index = sections.findIndex((section) => sectionMatches(section?.match ?? {}, device));
        if (index >= 0) {
            taken[index].push(device);
        }
    }
    return taken;
}

// One line per section: which devices it applies to, by number and hardware ID.
function sectionLines(document, devices) {
    return devicesBySection(document, devices).map((taken, index) => {
        const head = `section ${index + 1} (/devices/${index}):`;
        if (taken.length === 0) {
            return `${head} no device present matches it`;
        }
        return `${head} ${taken.map(({ device, kind, hardwareId }) => `${kind} ${device} ${hardwareId || '(no hardware ID)'}`).join(', ')}`;
    });
}

module.exports = { sectionMatches, devicesBySection, sectionLines, patternMatches };
