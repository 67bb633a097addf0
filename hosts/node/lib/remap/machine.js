'use strict';
// The simulated machine that the command runs on with --demo, and that a replay plays a recording onto:
// devices with the numbers they are meant to have, input typed as timeline entries, and what the system
// received read back by device number.
const { parseTimeline } = require('../timeline');

// Two identical keyboards (told apart by their numbers only), a keyboard of another make, and a mouse.
const DEMO_DEVICES = [
    { device: 1, hardware_id: 'HID\\VID_046D&PID_C31C&REV_6400&MI_00' },
    { device: 2, hardware_id: 'HID\\VID_046D&PID_C31C&REV_6400&MI_00' },
    { device: 3, hardware_id: 'HID\\VID_04D9&PID_1702&MI_00' },
    { device: 11, hardware_id: 'HID\\VID_046D&PID_C077&MI_00' },
];

function sourceOf(device) {
    return device <= 10 ? 100 + device : 200 + device - 10;
}

// The machine's devices from [{device, hardware_id}]: the driver lists the devices of a family in the
// order of their numbers, so that each gets the number it had; a number that the list skips is given to
// a device of its own that produces nothing. Answers the machine: {sources: Map(source id -> device)}.
async function buildMachine(sim, devices) {
    await sim.reset();
    const sources = new Map();
    for (const [family, first] of [
        [1, 1],
        [2, 11],
    ]) {
        const numbers = devices
            .filter(({ device }) => device >= first && device < first + 10)
            .map(({ device }) => device);
        const last = Math.max(first - 1, ...numbers);
        for (let device = first; device <= last; device++) {
            const entry = devices.find((candidate) => candidate.device === device);
            const source = sourceOf(device);
            await sim.addDevice({
                family,
                source_id: source,
                instance_key: device,
                hardware_id: entry?.hardware_id ?? '',
            });
            sources.set(source, device);
        }
    }
    return { sim, sources };
}

// The input of timeline entries ("CapsLock down", "50ms", "2: A") produced on the machine's devices:
// time given as "50ms" passes in real time. Answers the number of strokes produced.
async function typeEntries(machine, entries) {
    const { events, end } = parseTimeline(entries);
    const start = Date.now();
    if (events.some((event) => event.device === undefined)) {
        throw new Error(
            '"release all" and changes of the rules are for simulations; the machine has keys only',
        );
    }
    for (const event of events) {
        const wait = start + event.time - Date.now();
        if (wait > 0) {
            await new Promise((resolve) => setTimeout(resolve, wait));
        }
        const input = { source_id: sourceOf(event.device) };
        input[event.keyboard !== undefined ? 'keyboard' : 'mouse'] = event.keyboard ?? event.mouse;
        await machine.sim.input(input);
    }
    const rest = start + end - Date.now();
    if (rest > 0) {
        await new Promise((resolve) => setTimeout(resolve, rest));
    }
    return events.length;
}

// What reached the system since the last look, as events {device, keyboard | mouse}.
async function systemEvents(machine) {
    const { records } = await machine.sim.systemInput();
    return records.map(({ source_id, keyboard, mouse }) => {
        const device = machine.sources.get(source_id) ?? 0;
        return keyboard !== undefined ? { device, keyboard } : { device, mouse };
    });
}

module.exports = { DEMO_DEVICES, buildMachine, typeEntries, systemEvents, sourceOf };
