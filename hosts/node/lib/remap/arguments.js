'use strict';
// The command line of quarrow-remap.
const fs = require('node:fs');

const USAGE = `usage:
  quarrow-remap RULES [--watch] [--demo] [--library PATH]
      sets the rules of the file and keeps them in effect until Ctrl-C, SIGINT or SIGTERM
      --watch    applies every change of the file at once; a file with a fault keeps the rules in effect
      --demo     on the simulated machine (identical keyboards 1 and 2, keyboard 3, mouse 11): lines typed
                 here ("CapsLock down", "300ms", "2: A", "MouseBack") are that machine's input, and what
                 its system receives is shown
  quarrow-remap --check RULES... [--library PATH]
      checks rules files and shows their faults and warnings; exit code 0 or 1
  quarrow-remap test RULES CASES [--library PATH]
      runs each case of CASES (its input timeline) through the rules and compares the output
  quarrow-remap record [--devices N,N...] [--output FILE] [--demo] [--library PATH]
      writes the strokes of the devices (all by default) as JSON lines until Ctrl-C; every stroke goes on
      to the system at once
  quarrow-remap replay RECORDING [--rules RULES] [--machine] [--expect FILE] [--save FILE] [--library PATH]
      plays a recording through the rules (simulated, on any machine) or, with --machine, onto the
      simulated machine; shows what the system receives, compares it with --expect, writes it to --save
`;

class UsageError extends Error {
    constructor(message) {
        super(message);
        this.name = 'UsageError';
    }
}

// Options each command takes: true for a flag, 'value' for an option with a value.
const OPTIONS = {
    run: { '--watch': true, '--demo': true, '--library': 'value' },
    check: { '--library': 'value' },
    test: { '--library': 'value' },
    record: { '--devices': 'value', '--output': 'value', '--demo': true, '--library': 'value' },
    replay: {
        '--rules': 'value',
        '--machine': true,
        '--expect': 'value',
        '--save': 'value',
        '--library': 'value',
    },
};
// How many files each command names, at least and at most.
const FILES = { run: [1, 1], check: [1, Infinity], test: [2, 2], record: [0, 0], replay: [1, 1] };

const COMMANDS = ['test', 'record', 'replay'];

// A plain word, as a command is, and no file name is likely to be: letters only, no dot, no separator.
function isWord(text) {
    return /^[a-z]+$/i.test(text);
}

function parseDevices(text) {
    const devices = text.split(',').map((part) => part.trim());
    for (const part of devices) {
        if (!/^([1-9]|1[0-9]|20)$/.test(part)) {
            throw new UsageError(
                `--devices takes device numbers 1..20 joined by commas, not ${JSON.stringify(text)}`,
            );
        }
    }
    return devices.map(Number);
}

// {command: 'run' | 'check' | 'test' | 'record' | 'replay' | 'help', files: [...], and the options by
// name without their dashes: watch, demo, library, devices, output, rules, machine, expect, save}.
function parseArguments(argv) {
    if (argv.length === 0 || argv.includes('--help') || argv.includes('-h')) {
        return { command: 'help', files: [] };
    }
    let command = 'run';
    let rest = argv;
    if (COMMANDS.includes(argv[0])) {
        command = argv[0];
        rest = argv.slice(1);
    } else if (argv.includes('--check')) {
        command = 'check';
        rest = argv.filter((arg) => arg !== '--check');
    }
    const parsed = { command, files: [] };
    for (let i = 0; i < rest.length; i++) {
        const arg = rest[i];
        if (!arg.startsWith('--')) {
            parsed.files.push(arg);
            continue;
        }
        const kind = OPTIONS[command][arg];
        if (kind === undefined) {
            throw new UsageError(`${command === 'run' ? 'quarrow-remap' : command} takes no option ${arg}`);
        }
        const name = arg.slice(2);
        if (kind === true) {
            parsed[name] = true;
            continue;
        }
        if (i + 1 >= rest.length) {
            throw new UsageError(`${arg} needs a value`);
        }
        parsed[name] = rest[++i];
    }
    const [least, most] = FILES[command];
    if (
        command === 'run' &&
        isWord(parsed.files[0] ?? '') &&
        (parsed.files.length > 1 || !fs.existsSync(parsed.files[0]))
    ) {
        // "quarrow-remap tset r.json c.json": a command, misspelt, rather than a second rules file.
        throw new UsageError(
            `unknown command ${JSON.stringify(parsed.files[0])}: the commands are ${COMMANDS.join(', ')} and --check; without one, quarrow-remap takes one rules file`,
        );
    }
    if (parsed.files.length < least || parsed.files.length > most) {
        const wanted = {
            run: 'one rules file',
            check: 'rules files',
            test: 'a rules file and a cases file',
            record: 'no file (--output names one)',
            replay: 'one recording',
        };
        throw new UsageError(`${command === 'run' ? 'quarrow-remap' : command} takes ${wanted[command]}`);
    }
    if (parsed.devices !== undefined) {
        parsed.devices = parseDevices(parsed.devices);
    }
    return parsed;
}

module.exports = { parseArguments, UsageError, USAGE };
