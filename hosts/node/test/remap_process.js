'use strict';
// quarrow-remap run as a person runs it, in a process of its own: each run on a simulated machine of
// its own (a folder below the test file's), with the standard input it is given.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { folder } = require('./machine');

const REMAP = path.join(__dirname, '..', 'bin', 'remap.js');
const EXAMPLES = path.join(__dirname, '..', '..', '..', 'examples', 'rules');
let runs = 0;

// Starts the command; answers the child with `output()` (what it wrote so far), `machine` (its simulated
// machine folder, which `machine` of another run may share) and `exited` (a promise of {code, stdout,
// stderr}).
function startRemap(args, { cwd, machine = path.join(folder, `remap-${++runs}`) } = {}) {
    const child = spawn(process.execPath, [REMAP, ...args], {
        cwd,
        env: { ...process.env, QUARROW_SIM_MACHINE: machine },
        stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
        stdout += text;
    });
    child.stderr.setEncoding('utf8').on('data', (text) => {
        stderr += text;
    });
    child.output = () => stdout;
    child.machine = machine;
    child.exited = new Promise((resolve) => {
        child.on('close', (code, signal) => resolve({ code, signal, stdout, stderr }));
    });
    return child;
}

// Runs the command to its end with `input` as its standard input.
function runRemap(args, { input = '', cwd, machine } = {}) {
    const child = startRemap(args, { cwd, machine });
    child.stdin.end(input);
    return child.exited;
}

// A folder of files for one test, removed when the process ends.
function filesFolder(files) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quarrow-remap-'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    for (const [name, text] of Object.entries(files)) {
        fs.writeFileSync(path.join(dir, name), text);
    }
    return dir;
}

// The line and column (from 1) at which `needle` first appears in `text`.
function placeOf(text, needle) {
    const offset = text.indexOf(needle);
    if (offset < 0) {
        throw new Error(`${JSON.stringify(needle)} is not in the text`);
    }
    const before = text.slice(0, offset).split('\n');
    return `${before.length}:${before[before.length - 1].length + 1}`;
}

module.exports = { startRemap, runRemap, filesFolder, placeOf, REMAP, EXAMPLES };
