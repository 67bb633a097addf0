'use strict';
// The check that ./do loads into every node.exe of the Windows host tests (exceptions_at_exit.js): a
// process whose testing DLL counted a C++ exception on a host thread ends with exit code 1 and says how
// many; one that raised none, or never loaded the DLL, ends as it would.
//
// Runs under node.exe with QUARROW_LIBRARY (the testing DLL) and QUARROW_KOFFI (koffi's folder) set.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// What a child node.exe does before it ends, the check loaded into it.
const library = JSON.stringify(path.join(__dirname, 'library.js'));
const scripts = {
    'raises nothing': `
        const api = require(${library}).load();
        const request = Buffer.from('{"action":"exceptions"}');
        api.control(request, request.length);`,
    'never loads the DLL': 'void 0;',
    // koffi's asynchronous call runs on a thread of its own, where Wine raises without the stall of a
    // stack that koffi allocated; the thread is a host's all the same.
    'raises one': `
        const { library } = require(${library}).load();
        // The answer's buffer is left to the process's end.
        const raise = library.func('quarrow_sim_control', 'str', ['const void *', 'uint32_t']);
        const request = Buffer.from('{"action":"raise"}');
        raise.async(request, request.length, (error, answer) => {
            if (error) {
                throw error;
            }
            console.log(answer);
        });`,
};

// Runs the script in a child node.exe with the check loaded; answers its exit status and its output.
// Output goes to files: node.exe under Wine dies writing into a Unix pipe, and files serve either way.
function runChild(script) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'exceptions-at-exit-'));
    try {
        const out = fs.openSync(path.join(folder, 'out'), 'w');
        const err = fs.openSync(path.join(folder, 'err'), 'w');
        const child = spawnSync(
            process.execPath,
            ['--require', path.join(__dirname, 'exceptions_at_exit.js'), '-e', script],
            { stdio: ['ignore', out, err], env: process.env, timeout: 120000 },
        );
        fs.closeSync(out);
        fs.closeSync(err);
        return {
            status: child.status,
            // How a child that has no status ended: a signal, or the spawn's own error.
            ended: child.error ? String(child.error) : `signal ${child.signal}`,
            stdout: fs.readFileSync(path.join(folder, 'out'), 'utf8'),
            stderr: fs.readFileSync(path.join(folder, 'err'), 'utf8'),
        };
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
}

test('a process whose calls raised nothing ends as it would', () => {
    for (const name of ['raises nothing', 'never loads the DLL']) {
        const child = runChild(scripts[name]);
        assert.equal(child.status, 0, `${name} (${child.ended}): ${child.stderr}`);
        assert.doesNotMatch(child.stderr, /FAILED/, name);
    }
});

test('a process whose testing DLL counted an exception on a host thread ends with exit code 1', () => {
    const child = runChild(scripts['raises one']);
    assert.match(child.stdout, /^\{"ok":true,"result":\{"raised":1\}\}/);
    assert.equal(child.status, 1, `(${child.ended}) ${child.stderr}`);
    assert.match(child.stderr, /^FAILED: 1 C\+\+ exception\(s\) raised on host threads of this process /m);
});
