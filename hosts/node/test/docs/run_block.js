'use strict';
// Runs a JavaScript block of the documentation as a user's program: in an application folder where the
// package is installed as "rezozaviveradadara", on a simulated machine of its own (docs_machine.js).
const fs = require('node:fs');
const path = require('node:path');
const { execFile } = require('node:child_process');

// An ES module when the block imports; CommonJS otherwise.
function fileName(body) {
    return /^import /m.test(body) ? 'block.mjs' : 'block.cjs';
}

// Answers {status, signal, stdout, stderr} of the block run in `application`, a folder whose
// node_modules holds the package.
function runBlock(body, application, environment = process.env) {
    const file = path.join(application, fileName(body));
    fs.writeFileSync(file, body + '\n');
    const env = { ...environment, QUARROW_SIM_MACHINE: path.join(application, 'machine') };
    return new Promise((resolve) => {
        execFile(
            process.execPath,
            ['--require', path.join(__dirname, 'docs_machine.js'), file],
            { cwd: application, env, timeout: 60000, encoding: 'utf8' },
            (error, stdout, stderr) => {
                resolve({
                    status: error ? (error.code ?? null) : 0,
                    signal: error?.signal ?? null,
                    stdout,
                    stderr,
                });
            },
        );
    });
}

// What docs_machine.js saw reach the system, or null.
function received(stderr) {
    const match = /^docs machine received: (.*)$/m.exec(stderr);
    return match === null ? null : match[1];
}

module.exports = { runBlock, received };
