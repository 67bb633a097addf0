'use strict';
// quarrow-remap RULES: sets the rules of a file, shows which device each section took, and keeps them in
// effect until it is stopped; then it clears them, which releases every key they hold down, and ends
// the capture. With --watch a change of the file is applied at once, and a file with a fault is shown
// with its place while the rules in effect stay. With --demo it runs on the simulated machine, whose
// input is typed as timeline entries and whose system's input is shown.
const fs = require('node:fs');
const path = require('node:path');
const { parseSource, SourceError } = require('../json_source');
const { eventText } = require('../timeline');
const { readSource, sourceErrorText, libraryFaultText, warningTexts } = require('./files');
const { sectionLines } = require('./sections');
const { DEMO_DEVICES, buildMachine, systemEvents } = require('./machine');

// A change is read once the file has been quiet this long: editors write in more than one step.
const QUIET_MS = 40;
// How often the demo looks at what its system received.
const LOOK_MS = 20;

// Sets the rules of a source and shows the outcome; answers whether they were set: the confirmation,
// which device each section took (the library answers it with the rules), then the warnings.
async function apply(session, source, print) {
    let warnings;
    let sections;
    try {
        ({ warnings, sections } = await session.setRules(source.value, { sections: true }));
    } catch (error) {
        print(libraryFaultText(source, error));
        return false;
    }
    print(`${source.file}: rules in effect`);
    for (const line of sectionLines(sections)) {
        print(`  ${line}`);
    }
    warningTexts(source, warnings).forEach((text) => print(text));
    return true;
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
async function run(session, options, { print, stopped, typed }) {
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
    if (!(await apply(session, source, print))) {
        return 1;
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
        if (!(await apply(session, changed, print))) {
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
        typed(machine);
        print(
            'Demo: type timeline entries, one a line ("CapsLock down", "300ms", "2: A", "MouseBack"); Ctrl-C quits.',
        );
    }
    print('Ctrl-C ends it and releases every key the rules hold.');

    const ended = await Promise.race([stopped, capture.done]);
    watcher?.close();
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
