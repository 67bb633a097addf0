'use strict';
// quarrow-remap RULES: sets the rules of a file, shows which device each section took, and keeps them in
// effect until it is stopped; then it clears them, which releases every key they hold down, and ends
// the capture. With --watch a change of the file is applied at once, and a file with a fault is shown
// with its place while the rules in effect stay. With --demo it runs on the simulated machine, whose
// input is typed as timeline entries and whose system's input is shown. With --try each document set is
// on trial: Enter keeps it, and otherwise the library puts the rules before it back at the end, with a
// countdown on the status line meanwhile. A suspension by the panic chord, and its end, are shown.
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { parseSource, SourceError } = require('../json_source');
const { eventText } = require('../timeline');
const { readSource, sourceErrorText, libraryFaultText, warningTexts } = require('./files');
const { sectionLines } = require('./sections');
const { DEMO_DEVICES, buildMachine, systemEvents } = require('./machine');

// A change is read once the file has been quiet this long: editors write in more than one step.
const QUIET_MS = 40;
// How often the demo looks at what its system received.
const LOOK_MS = 20;

// Sets the rules of a source and shows the outcome; answers whether they were set. The confirmation comes
// as soon as the rules work (with --try, the trial with it: `trials`, when given), then which device each
// section took (the library answers it with the rules), then the warnings.
async function apply(session, source, print, trials) {
    let warnings;
    let sections;
    try {
        const trialMs = trials?.trialMs;
        ({ warnings, sections } = await session.setRules(
            source.value,
            trialMs === undefined ? { sections: true } : { trialMs, sections: true },
        ));
    } catch (error) {
        print(libraryFaultText(source, error));
        return false;
    }
    trials?.begun();
    print(`${source.file}: rules in effect`);
    trials?.show();
    for (const line of sectionLines(sections)) {
        print(`  ${line}`);
    }
    warningTexts(source, warnings).forEach((text) => print(text));
    return true;
}

// A line at the bottom of a terminal that is rewritten in place (the countdown of a trial); the lines
// printed meanwhile go above it. Where the output is not a terminal nothing is drawn: the trial's start
// and end are lines of their own.
class StatusLine {
    constructor(out) {
        this._out = out;
        this._text = '';
        this.terminal = out?.isTTY === true;
    }

    set(text) {
        this._text = text;
        if (this.terminal) {
            this._out.write(`\r\x1b[K${text}`);
        }
    }

    // Prints a line above the status line.
    wrap(print) {
        return (line) => {
            if (this.terminal && this._text !== '') {
                this._out.write('\r\x1b[K');
                print(line);
                this._out.write(this._text);
            } else {
                print(line);
            }
        };
    }
}

// What --try does: each document the command sets is on trial until Enter keeps it. It shows the trial
// and its end, counts it down on a terminal's status line, and shows a suspension by the panic chord.
class Trials {
    constructor(session, trialMs, status, print, demo) {
        this._session = session;
        this._keepHow = demo ? 'type "keep"' : 'press Enter';
        this.trialMs = trialMs;
        this._status = status;
        this._print = print;
        this._end = null;
        this._timer = null;
        this._keeping = false;
        // Whether rules were kept before the trial: they come back at its end, else none do.
        this._kept = false;
        this._onState = (state) => this._stateChanged(state);
        session.on('rules_state', this._onState);
    }

    // Rules were set: on trial when --try was given.
    begun() {
        if (this.trialMs === undefined) {
            this._kept = true;
            return;
        }
        if (this._end !== null) {
            // Rules set during a trial keep the rules on trial: those come back at the end of this one.
            this._kept = true;
        }
        this._end = Date.now() + this.trialMs;
    }

    // Shows the trial begun.
    show() {
        if (this._end === null) {
            return;
        }
        const otherwise = this._kept ? 'the rules before come back' : 'they end and no rules apply';
        this._print(
            `on trial for ${seconds(this.trialMs)}: ${this._keepHow} to keep these rules, or ${otherwise}`,
        );
        this._count();
    }

    // A line the user typed: Enter keeps the rules on trial.
    async keep() {
        if (this._end === null) {
            return;
        }
        this._keeping = true;
        try {
            await this._session.confirmRules();
        } finally {
            this._keeping = false;
        }
        this._stop();
        this._kept = true;
        this._print('kept: these rules stay in effect');
    }

    close() {
        this._stop();
        this._session.off('rules_state', this._onState);
    }

    _stateChanged(state) {
        if (state.suspended !== this._suspended && (state.suspended || this._suspended !== undefined)) {
            this._print(
                state.suspended
                    ? 'suspended: the panic chord turned every rule off; every key goes through as with no rules; the chord again resumes them'
                    : 'resumed: the rules apply again',
            );
        }
        this._suspended = state.suspended;
        if (state.trial === null && this._end !== null && !this._keeping) {
            this._stop();
            this._print(
                this._kept
                    ? 'trial over: the rules before it are in effect again'
                    : 'trial over: no rules are in effect; every key goes through as it comes',
            );
        }
    }

    _count() {
        clearTimeout(this._timer);
        if (this._end === null) {
            return;
        }
        const left = Math.max(0, this._end - Date.now());
        this._status.set(
            `on trial: ${seconds(Math.ceil(left / 1000) * 1000)} left; ${this._keepHow} to keep these rules`,
        );
        if (this._status.terminal) {
            this._timer = setTimeout(() => this._count(), Math.min(1000, left % 1000 || 1000));
            this._timer.unref();
        }
    }

    _stop() {
        clearTimeout(this._timer);
        this._timer = null;
        this._end = null;
        this._status.set('');
    }
}

function seconds(ms) {
    return ms % 1000 === 0 ? `${ms / 1000}s` : `${ms}ms`;
}

// Calls `changed()` after each change of the file, however the editor writes it (in place, or a new
// file renamed over the old one): the folder is watched, not the file.
function watchFile(file, changed) {
    const folder = path.dirname(path.resolve(file));
    const name = path.basename(file);
    let timer = null;
    const watcher = fs.watch(folder, (event, changedName) => {
        if (changedName !== null && changedName !== name) {
            return;
        }
        clearTimeout(timer);
        timer = setTimeout(changed, QUIET_MS);
    });
    return {
        close() {
            clearTimeout(timer);
            watcher.close();
        },
    };
}

// Answers the exit code. `stopped` resolves when the command is to end; `typed(machine)` starts the
// demo's typing. A rules file that cannot be read at the start is shown and thrown as Shown.
async function run(session, options, { print: printLine, stopped, typed, out }) {
    const status = new StatusLine(out);
    const print = status.wrap(printLine);
    const file = options.files[0];
    const source = readSource(file, print);
    let machine = null;
    if (options.demo) {
        if (session.simulator === null) {
            print(
                'quarrow-remap: error: --demo needs the simulated machine: the Linux library or the testing DLL',
            );
            return 1;
        }
        machine = await buildMachine(session.simulator, DEMO_DEVICES);
    }
    const trials = new Trials(session, options.try, status, print, options.demo === true);
    if (!(await apply(session, source, print, trials))) {
        trials.close();
        return 1;
    }
    // Enter keeps rules on trial; with --demo the typed lines are the machine's input, and "keep" is.
    let keys = null;
    if (options.try !== undefined && !options.demo) {
        keys = readline.createInterface({ input: process.stdin, terminal: false });
        keys.on('line', () => trials.keep().catch((error) => print(`quarrow-remap: ${error.message}`)));
    }
    // Strokes that rules hand to the host: this command has no script for them, so they are shown and
    // go no further.
    const capture = await session.capture({
        onStroke: (event) => {
            print(
                `host: ${eventText({ device: event.device, [event.kind]: event.stroke }, { keyboard: 0, mouse: 0 })}`,
            );
            return null;
        },
        onError: (error) => print(`quarrow-remap: ${error.message}`),
    });

    let watcher = null;
    let lastText = source.text;
    let reloading = Promise.resolve();
    const reload = async () => {
        let text;
        try {
            text = fs.readFileSync(file, 'utf8');
        } catch (error) {
            print(`${file}: error: cannot read it: ${error.message}; the rules in effect stay`);
            return;
        }
        if (text === lastText) {
            return;
        }
        lastText = text;
        let changed;
        try {
            changed = parseSource(text, file);
        } catch (error) {
            if (!(error instanceof SourceError)) {
                throw error;
            }
            print(sourceErrorText(error));
            print(`${file}: not applied; the rules in effect stay`);
            return;
        }
        if (!(await apply(session, changed, print, trials))) {
            print(`${file}: not applied; the rules in effect stay`);
        }
    };
    if (options.watch) {
        watcher = watchFile(file, () => {
            reloading = reloading.then(reload).catch((error) => print(`quarrow-remap: ${error.message}`));
        });
        print(`Watching ${file}: a change is applied at once.`);
    }

    let looking = null;
    let polling = machine !== null;
    let timer = null;
    if (machine !== null) {
        const look = async () => {
            for (const event of await systemEvents(machine)) {
                print(`system: ${eventText(event, { keyboard: 0, mouse: 0 })}`);
            }
        };
        const next = () => {
            if (polling) {
                timer = setTimeout(() => {
                    looking = look().then(next, (error) => print(`quarrow-remap: ${error.message}`));
                }, LOOK_MS);
            }
        };
        next();
        typed(machine, (line) => {
            if (options.try === undefined || line.trim() !== 'keep') {
                return false;
            }
            trials.keep().catch((error) => print(`quarrow-remap: ${error.message}`));
            return true;
        });
        print(
            'Demo: type timeline entries, one a line ("CapsLock down", "300ms", "2: A", "MouseBack"); Ctrl-C quits.',
        );
    }
    print('Ctrl-C ends it and releases every key the rules hold.');

    const ended = await Promise.race([stopped, capture.done]);
    watcher?.close();
    keys?.close();
    trials.close();
    polling = false;
    clearTimeout(timer);
    await reloading;
    await looking;
    let code = 0;
    try {
        await session.clearRules();
    } catch (error) {
        print(`quarrow-remap: cannot clear the rules: ${error.message}`);
        code = 1;
    }
    await capture.stop();
    if (machine !== null) {
        await machine.sim.settle({ timeout: 1000 });
        for (const event of await systemEvents(machine)) {
            print(`system: ${eventText(event, { keyboard: 0, mouse: 0 })}`);
        }
    }
    if (ended instanceof Error) {
        print(`quarrow-remap: the capture ended: ${ended.message}`);
        code = 1;
    }
    print('Rules cleared; every key they held is released.');
    return code;
}

module.exports = { run, watchFile, apply };
