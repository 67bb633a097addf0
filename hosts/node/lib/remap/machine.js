'use strict';
// The simulated machine that the command runs on with --demo, and that a replay plays a recording onto:
// devices with the numbers they are meant to have, input typed as timeline entries, and what the system
// received read back by device number.
const { parseTimeline } = require('../timeline');
const { KINDS, FIRST_DEVICE, isOfKind, kindOf } = require('../device_numbers');
const { resetMachine } = require('../simulated_machine');
const { Codes } = require('../errors');

// Two identical keyboards (told apart by their numbers only), a keyboard of another make, and a mouse.
const DEMO_DEVICES = [
    { device: 1, hardware_id: 'HID\\VID_046D&PID_C31C&REV_6400&MI_00' },
    { device: 2, hardware_id: 'HID\\VID_046D&PID_C31C&REV_6400&MI_00' },
    { device: 3, hardware_id: 'HID\\VID_04D9&PID_1702&MI_00' },
    { device: 11, hardware_id: 'HID\\VID_046D&PID_C077&MI_00' },
];

// The driver's family of each kind of device.
const FAMILY = { keyboard: 1, mouse: 2 };

// The source id of a device: 101 for keyboard 1, 102 for keyboard 2, 201 for the first mouse (11).
function sourceOf(device) {
    const kind = kindOf(device);
    return FAMILY[kind] * 100 + device - FIRST_DEVICE[kind] + 1;
}

// The machine's devices from [{device, hardware_id}]: the driver lists the devices of a family in the
// order of their numbers, so that each gets the number it had; a number that the list skips is given to
// a device of its own that produces nothing. Answers the machine: {sources: Map(source id -> device)}.
async function buildMachine(sim, devices) {
    const added = [];
    const sources = new Map();
    for (const kind of KINDS) {
        const first = FIRST_DEVICE[kind];
        const numbers = devices.filter(({ device }) => isOfKind(device, kind)).map(({ device }) => device);
        const last = Math.max(first - 1, ...numbers);
        for (let device = first; device <= last; device++) {
            const entry = devices.find((candidate) => candidate.device === device);
            const source = sourceOf(device);
            added.push({
                family: FAMILY[kind],
                source_id: source,
                instance_key: device,
                hardware_id: entry?.hardware_id ?? '',
            });
            sources.set(source, device);
        }
    }
    await resetMachine(sim, added);
    return { sim, sources };
}

// The input of timeline entries ("CapsLock down", "50ms", "2: A") produced on the machine's devices:
// time given as "50ms" passes in real time. Answers the number of strokes produced.
async function typeEntries(machine, entries) {
    const { events, end } = parseTimeline(entries);
    const start = Date.now();
    if (events.some((event) => event.device === undefined && event.focus === undefined)) {
        throw new Error(
            '"release all" and changes of the rules are for simulations; the machine has keys and windows only',
        );
    }
    for (const event of events) {
        await wait(start + event.time - Date.now());
        if (event.focus !== undefined) {
            await showFocus(machine, event.focus);
        } else {
            await produce(machine, event);
        }
    }
    await wait(start + end - Date.now());
    return events.length;
}

// The window of a focus ({exe, path, class, title}, or null for none) brought to the front of the
// machine's desktop: a process and a window of their own. The capture thread first takes every stroke
// produced before (it decides a press by the window in front when it takes it), so that the strokes
// before the change meet the window before it. The testing DLL on Windows has no desktop of its own (its
// windows are the system's): there the window in front stays as it is, and this answers false.
async function showFocus(machine, focus) {
    await machine.sim.settle({ timeout: 2000 });
    try {
        if (focus === null) {
            await machine.sim.foreground({ window: null });
        } else {
            await machine.sim.showWindow(focus);
        }
    } catch (error) {
        if (error.code === Codes.NOT_SUPPORTED) {
            return false;
        }
        throw error;
    }
    return true;
}

// One stroke of an event {device, keyboard | mouse} produced by its device.
async function produce(machine, { device, keyboard, mouse }) {
    const input = { source_id: sourceOf(device) };
    input[keyboard !== undefined ? 'keyboard' : 'mouse'] = keyboard ?? mouse;
    await machine.sim.input(input);
}

// Lets `ms` pass, if it is more than none.
async function wait(ms) {
    if (ms > 0) {
        await new Promise((resolve) => setTimeout(resolve, ms));
    }
}

// What reached the system since the last look, as events {device, keyboard | mouse}.
async function systemEvents(machine) {
    const { records } = await machine.sim.systemInput();
    return records.map(({ source_id, keyboard, mouse }) => {
        const device = machine.sources.get(source_id) ?? 0;
        return keyboard !== undefined ? { device, keyboard } : { device, mouse };
    });
}

module.exports = { DEMO_DEVICES, buildMachine, typeEntries, produce, showFocus, systemEvents, wait };
