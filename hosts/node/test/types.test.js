'use strict';
// The TypeScript declarations compile against the code (test/types/conformance.js), as CommonJS and as
// an ES module (test/types/usage.*), and refuse what the code refuses.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const packageFolder = path.resolve(__dirname, '..');
const tsc = path.join(packageFolder, 'node_modules', 'typescript', 'bin', 'tsc');

// The Windows test tree carries koffi only; the declarations are compiled where the development
// dependencies are installed.
const noCompiler = !fs.existsSync(tsc) && 'TypeScript is not installed (npm ci installs it)';

function compile(args) {
    return spawnSync(process.execPath, [tsc, ...args], {
        cwd: packageFolder,
        encoding: 'utf8',
        timeout: 120000,
    });
}

test('the declarations compile against the code and the usage', { skip: noCompiler }, () => {
    const result = compile(['-p', 'tsconfig.json']);
    assert.equal(result.status, 0, result.stdout + result.stderr);
});

test('the declarations refuse what the code refuses', { skip: noCompiler }, () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quarrow-types-'));
    const entry = JSON.stringify(packageFolder);
    const node16 = ['--module', 'node16', '--moduleResolution', 'node16'];
    const commonjs = ['--module', 'commonjs', '--moduleResolution', 'node10'];
    const cases = [
        // A CommonJS module has no default export: `import from` needs esModuleInterop, as at run time.
        [
            'a default import without esModuleInterop',
            commonjs,
            `import quarrow from ${entry};\nvoid quarrow;`,
            'TS1259',
        ],
        [
            'the same with esModuleInterop',
            [...commonjs, '--esModuleInterop'],
            `import quarrow from ${entry};\nvoid quarrow;`,
            null,
        ],
        [
            'an internal constructor',
            node16,
            `import quarrow = require(${entry});\nnew quarrow.Session();`,
            'TS2673',
        ],
        [
            'a keyboard field of a stroke whose kind is not known',
            node16,
            `import quarrow = require(${entry});\nconst f = (e: quarrow.StrokeEvent) => e.stroke.code;\nvoid f;`,
            'TS2339',
        ],
        [
            'a mouse field in a handler of onKey',
            node16,
            `import quarrow = require(${entry});\ndeclare const s: quarrow.Session;\nvoid s.onKey(1, 'A', (e) => e.stroke.x);`,
            'TS2339',
        ],
    ];
    try {
        for (const [index, [name, options, source, code]] of cases.entries()) {
            const where = path.join(
                folder,
                `case${index}.${options === commonjs || options.includes('commonjs') ? 'ts' : 'cts'}`,
            );
            fs.writeFileSync(where, source + '\n');
            const result = compile([
                '--noEmit',
                '--strict',
                ...options,
                '--target',
                'es2022',
                '--types',
                'node',
                where,
            ]);
            if (code === null) {
                assert.equal(result.status, 0, `${name}:\n${result.stdout}`);
            } else {
                assert.notEqual(result.status, 0, name);
                assert.match(result.stdout, new RegExp(`error ${code}:`), `${name}:\n${result.stdout}`);
            }
        }
    } finally {
        fs.rmSync(folder, { recursive: true, force: true });
    }
});
