#!/usr/bin/env node
'use strict';
// A live monitor of the keyboards and mice: the table of devices with their numbers and hardware IDs,
// and a log of the strokes of each device, so that pressing a key on a keyboard shows which number
// and hardware ID it has, and which application is in front (as the rules' conditions see it). Every
// stroke passes on to the system unchanged.
//
//   node bin/monitor.js [--library PATH] [--demo]
//
// --demo runs on the simulated machine: two keyboards and a mouse with scripted input; letters typed
// in the terminal are pressed on simulated keyboard 1 (Tab switches to keyboard 2). Ctrl-C quits.
const readline = require('node:readline');
const quarrow = require('..');
const { kindOf } = require('../lib/device_numbers');
const { QuarrowError, Codes, invalidArgument } = require('../lib/errors');
const { resetMachine } = require('../lib/simulated_machine');

const BURST_MS = 150;
const FOCUS_MS = 200;
const LOG_KEEP = 200;

function parseArguments(argv) {
    const options = { demo: false, library: undefined };
    for (let i = 0; i < argv.length; i++) {
        if (argv[i] === '--demo') {
            options.demo = true;
        } else if (argv[i] === '--library' && i + 1 < argv.length) {
            options.library = argv[++i];
        } else if (argv[i] === '--help' || argv[i] === '-h') {
            options.help = true;
        } else {
            throw invalidArgument(`Unknown argument ${argv[i]}`);
        }
    }
    return options;
}

class Screen {
    constructor(output) {
        this.output = output;
        this.devices = [];
        this.lines = [];
        this.help = '';
        this.status = '';
        this.pending = null;
    }

    log(line) {
        this.lines.push(line);
        if (this.lines.length > LOG_KEEP) {
            this.lines.splice(0, this.lines.length - LOG_KEEP);
        }
        this.draw();
    }

    // Redraws at most every 30 ms.
    draw() {
        if (this.pending === null) {
            this.pending = setTimeout(() => {
                this.pending = null;
                this.render();
            }, 30);
        }
    }

    render() {
        const rows = this.output.rows || 24;
        const columns = this.output.columns || 80;
        const cut = (text) => (text.length > columns ? text.slice(0, columns - 1) : text);
        const top = [
            'Quarrow monitor - press a key or move a mouse to see which device it is. Ctrl-C quits.',
            this.help,
            this.status,
            '',
            ' No.  Kind      VID   PID   Hardware ID',
            ...this.devices.map(
                (d) =>
                    ` ${String(d.device).padStart(3)}  ${d.kind.padEnd(8)}  ${(d.vid ?? '-').padEnd(4)}  ${(d.pid ?? '-').padEnd(4)}  ${d.hardwareId}`,
            ),
            '',
            'Strokes:',
        ];
        const room = Math.max(1, rows - top.length - 1);
        const shown = this.lines.slice(-room);
        const text = [...top, ...shown].map(cut).join('\x1b[K\r\n');
        this.output.write(`\x1b[H${text}\x1b[K\x1b[J`);
    }
}

// Mouse movement summed per device until a pause or a button, then written as one line.
class MouseBursts {
    constructor(screen) {
        this.screen = screen;
        this.bursts = new Map();
    }

    add(device, stroke) {
        const moved = stroke.x !== 0 || stroke.y !== 0;
        if (moved) {
            let burst = this.bursts.get(device);
            if (burst === undefined) {
                burst = { x: 0, y: 0, count: 0, timer: null, absolute: (stroke.flags & 1) !== 0 };
                this.bursts.set(device, burst);
            }
            burst.x = burst.absolute ? stroke.x : burst.x + stroke.x;
            burst.y = burst.absolute ? stroke.y : burst.y + stroke.y;
            burst.count += 1;
            clearTimeout(burst.timer);
            burst.timer = setTimeout(() => this.flush(device), BURST_MS);
        }
        if (stroke.state !== 0 || stroke.rolling !== 0) {
            this.flush(device);
            const parts = [];
            if (stroke.state !== 0) {
                parts.push(`buttons 0x${stroke.state.toString(16).padStart(4, '0')}`);
            }
            if (stroke.rolling !== 0) {
                parts.push(`wheel ${stroke.rolling}`);
            }
            return parts.join(', ');
        }
        return null;
    }

    flush(device) {
        const burst = this.bursts.get(device);
        if (burst === undefined) {
            return;
        }
        clearTimeout(burst.timer);
        this.bursts.delete(device);
        const sign = (value) => (value >= 0 ? `+${value}` : String(value));
        const where = burst.absolute ? `to ${burst.x},${burst.y}` : `moved ${sign(burst.x)},${sign(burst.y)}`;
        this.screen.log(
            `${label(device)}  ${where} (${burst.count} event${burst.count === 1 ? '' : 's'})  ${application()}`,
        );
    }

    flushAll() {
        for (const device of [...this.bursts.keys()]) {
            this.flush(device);
        }
    }
}

// The application in front as a stroke's line shows it: its executable, "?" when it could not be read,
// "-" when no window is in front.
let front = '-';
function application() {
    return `[${front}]`;
}
function focusText(focus) {
    if (focus === null) {
        return '-';
    }
    return focus.exe ?? '?';
}

function label(device) {
    return `${kindOf(device).padEnd(8)} ${String(device).padStart(2)}`;
}

// The simulated machine of --demo and its scripted input.
const DEMO_KEYBOARDS = [101, 102];
const DEMO_MOUSE = 201;

const DEMO_MACHINE = [
    { family: 1, source_id: 101, instance_key: 1, hardware_id: 'HID\\VID_046D&PID_C31C&REV_6400&MI_00' },
    { family: 1, source_id: 102, instance_key: 2, hardware_id: 'HID\\VID_04D9&PID_1702&MI_01&Col01' },
    { family: 2, source_id: DEMO_MOUSE, instance_key: 3, hardware_id: 'HID\\VID_046D&PID_C077&MI_00' },
];

async function scriptedInput(sim) {
    for (const code of [35, 23]) {
        // "hi" on keyboard 2
        await sim.tap(DEMO_KEYBOARDS[1], code);
    }
    for (let i = 0; i < 5; i++) {
        await sim.input({ source_id: DEMO_MOUSE, mouse: { x: 3, y: -1 } });
    }
    await sim.input({ source_id: DEMO_MOUSE, mouse: { state: 0x0001 } });
    await sim.input({ source_id: DEMO_MOUSE, mouse: { state: 0x0002 } });
}

// The keys that readline names in a terminal's input (its escape sequences for the arrows, function keys
// and the rest read), as the names of keyName; printable characters by the key that types them on a US
// layout, with Shift for the shifted ones. For --demo.
const NAMED_KEYS = {
    escape: 'Escape',
    return: 'Enter',
    enter: 'Enter',
    backspace: 'Backspace',
    space: 'Space',
    up: 'ArrowUp',
    down: 'ArrowDown',
    left: 'ArrowLeft',
    right: 'ArrowRight',
    home: 'Home',
    end: 'End',
    pageup: 'PageUp',
    pagedown: 'PageDown',
    insert: 'Insert',
    delete: 'Delete',
};
const CHARACTER_KEYS = {
    '-': 'Minus',
    '=': 'Equal',
    '[': 'BracketLeft',
    ']': 'BracketRight',
    ';': 'Semicolon',
    "'": 'Quote',
    '`': 'Backquote',
    '\\': 'Backslash',
    ',': 'Comma',
    '.': 'Period',
    '/': 'Slash',
    ' ': 'Space',
};
const SHIFTED = '~!@#$%^&*()_+{}|:"<>?';
const UNSHIFTED = "`1234567890-=[]\\;',./";

// {name, shift} of the key for a keypress, or null when the monitor has none for it.
function demoKey(character, key) {
    if (key !== undefined && key.name !== undefined) {
        if (/^f([1-9]|1[0-2])$/.test(key.name)) {
            return { name: key.name.toUpperCase(), shift: key.shift };
        }
        if (NAMED_KEYS[key.name] !== undefined) {
            return { name: NAMED_KEYS[key.name], shift: key.shift };
        }
    }
    if (character === undefined || character.length !== 1) {
        return null;
    }
    if (/^[a-z0-9]$/.test(character)) {
        return { name: character.toUpperCase(), shift: false };
    }
    if (/^[A-Z]$/.test(character)) {
        return { name: character, shift: true };
    }
    const shifted = SHIFTED.indexOf(character);
    const base = shifted >= 0 ? UNSHIFTED[shifted] : character;
    const name = /^[0-9]$/.test(base) ? base : CHARACTER_KEYS[base];
    return name === undefined ? null : { name, shift: shifted >= 0 };
}

// Presses a key on a simulated keyboard: down and up, inside Shift when it is shifted.
async function pressKey(sim, source, { name, shift }) {
    const { code, extended } = quarrow.keyCode(name);
    const state = extended ? quarrow.KEY_E0 : 0;
    const shiftCode = quarrow.keyCode('ShiftLeft').code;
    if (shift) {
        await sim.input({ source_id: source, keyboard: { code: shiftCode, state: 0 } });
    }
    await sim.tap(source, code, state);
    if (shift) {
        await sim.input({ source_id: source, keyboard: { code: shiftCode, state: quarrow.KEY_UP } });
    }
}

async function main() {
    const options = parseArguments(process.argv.slice(2));
    if (options.help) {
        process.stdout.write('usage: monitor.js [--library PATH] [--demo]\n');
        return;
    }
    const session = await quarrow.open({ library: options.library });
    const screen = new Screen(process.stdout);
    const mice = new MouseBursts(screen);
    const sim = session.simulator;
    if (options.demo) {
        if (sim === null) {
            throw new QuarrowError(Codes.NOT_SUPPORTED, '--demo needs a library with the simulated machine');
        }
        await resetMachine(sim, DEMO_MACHINE);
    }
    if (options.demo) {
        // A window in front for the demo's strokes.
        await sim.showWindow({
            path: 'C:\\Windows\\notepad.exe',
            class: 'Notepad',
            title: 'notes.txt - Notepad',
        });
    }
    // The window in front, asked now and then; a library without the call shows none.
    const askFocus = async () => {
        try {
            front = focusText((await session.foregroundWindow()).focus);
        } catch {
            front = '-';
        }
    };
    await askFocus();
    const focusTimer = setInterval(askFocus, FOCUS_MS);
    screen.devices = await session.devices();
    screen.help = options.demo
        ? 'Demo on the simulated machine: what you type is pressed on a simulated keyboard; Tab switches keyboards.'
        : `Library ${session.library}`;
    screen.status = options.demo ? 'Typing on simulated keyboard 1.' : '';

    process.stdout.write('\x1b[?25l\x1b[2J');
    let quitting = false;
    const quit = async (code = 0) => {
        if (quitting) {
            return;
        }
        quitting = true;
        clearInterval(focusTimer);
        mice.flushAll();
        await capture.stop().catch(() => {});
        await session.close().catch(() => {});
        process.stdout.write('\x1b[?25h\r\n');
        process.exit(code);
    };

    const capture = await session.capture({
        filters: { keyboard: quarrow.Filter.KEY_ALL, mouse: quarrow.Filter.MOUSE_ALL },
        onStroke: async (event) => {
            if (!screen.devices.some((d) => d.device === event.device)) {
                screen.devices = await session.devices();
            }
            const id = event.identity ? event.identity.hardwareId : '';
            if (event.kind === 'keyboard') {
                mice.flushAll();
                screen.log(
                    `${label(event.device)}  ${quarrow.describeKey(event.stroke).padEnd(18)} code ${String(event.stroke.code).padStart(3)}  ${id}  ${application()}`,
                );
            } else {
                const text = mice.add(event.device, event.stroke);
                if (text !== null) {
                    screen.log(`${label(event.device)}  ${text}  ${id}  ${application()}`);
                }
            }
            return event.stroke;
        },
        onError: (error) => screen.log(`error: ${error.message}`),
    });
    capture.done.then((failure) => {
        if (failure && !quitting) {
            screen.log(`capture ended: ${failure.message}`);
        }
    });

    let keyboard = 0;
    let typing = Promise.resolve();
    readline.emitKeypressEvents(process.stdin);
    if (process.stdin.isTTY) {
        process.stdin.setRawMode(true);
    }
    process.stdin.on('keypress', (character, key) => {
        if ((key?.ctrl && (key.name === 'c' || key.name === 'd')) || (!options.demo && character === 'q')) {
            quit(0);
            return;
        }
        if (!options.demo) {
            return;
        }
        if (key?.name === 'tab') {
            keyboard = (keyboard + 1) % DEMO_KEYBOARDS.length;
            screen.status = `Typing on simulated keyboard ${keyboard + 1}.`;
            screen.draw();
            return;
        }
        const pressed = demoKey(character, key);
        if (pressed !== null) {
            const source = DEMO_KEYBOARDS[keyboard];
            typing = typing
                .then(() => pressKey(sim, source, pressed))
                .catch((error) => screen.log(`error: ${error.message}`));
        }
    });
    // The session is closed before the process ends, so that the system gets its input back at once.
    process.once('SIGINT', () => quit(0));
    process.once('SIGTERM', () => quit(0));
    process.stdout.on('resize', () => screen.draw());
    screen.draw();
    if (options.demo) {
        await scriptedInput(sim);
    }
}

main().catch((error) => {
    process.stdout.write('\x1b[?25h');
    console.error(`monitor: ${error.message}`);
    process.exit(1);
});
