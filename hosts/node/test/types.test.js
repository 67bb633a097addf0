'use strict';
// The TypeScript declarations compile against the code (test/types/conformance.js), as CommonJS and as
// an ES module (test/types/usage.*), and refuse what the code refuses.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { codeBlocks, JAVASCRIPT, repository } = require('./docs/blocks');
const { application } = require('./docs/application');
const { folder } = require('./machine');

const packageFolder = path.resolve(__dirname, '..');
const tsc = path.join(packageFolder, 'node_modules', 'typescript', 'bin', 'tsc');
// The newest TypeScript, beside the pinned one: ./do test node installs it and names its folder here.
const latestFolder = process.env.QUARROW_TYPESCRIPT_LATEST;
const latestTsc = latestFolder && path.join(latestFolder, 'node_modules', 'typescript', 'bin', 'tsc');

// The Windows test tree carries koffi only; the declarations are compiled where the development
// dependencies are installed.
const noCompiler = !fs.existsSync(tsc) && 'TypeScript is not installed (npm ci installs it)';

function compile(args, { compiler = tsc, cwd = packageFolder } = {}) {
    return spawnSync(process.execPath, [compiler, ...args], {
        cwd,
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
            'a keyboard answer to the strokes of a mouse capture',
            node16,
            `import quarrow = require(${entry});\ndeclare const s: quarrow.Session;\nvoid s.capture({ filters: { mouse: 0xffff }, onStroke: () => ({ code: 1 }) });`,
            'TS2322',
        ],
        [
            'a keyboard answer to a mouse stroke of strokes()',
            node16,
            `import quarrow = require(${entry});\ndeclare const s: quarrow.Session;\nasync function f() {\n    for await (const e of s.strokes({ filters: { mouse: 0xffff } })) e.answer({ code: 1 });\n}\nvoid f;`,
            'TS2353',
        ],
        [
            'the key of a text that may name none',
            node16,
            `import quarrow = require(${entry});\ndeclare const name: string;\nvoid quarrow.keyCode(name).code;`,
            'TS2531',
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

// The READMEs' JavaScript as a TypeScript user writes it: the block as it is in an .mts file, and in a
// .cts file with require() and its code inside an async function, as the package's README says.
function readmePrograms() {
    const programs = [];
    for (const page of [path.join(repository, 'README.md'), path.join(packageFolder, 'README.md')]) {
        const { blocks } = codeBlocks(fs.readFileSync(page, 'utf8'));
        for (const block of blocks.filter((entry) => JAVASCRIPT.has(entry.info))) {
            const where = `${path.relative(repository, page)}:${block.line}`;
            const importLine = /^import quarrow from 'rezozaviveradadara';$/m;
            assert.match(block.body, importLine, where);
            const rest = block.body.replace(importLine, '');
            programs.push({ where, extension: 'mts', source: block.body });
            programs.push({
                where,
                extension: 'cts',
                source: `import quarrow = require('rezozaviveradadara');\n\nasync function main(): Promise<void> {\n${rest}\n}\n\nvoid main();\n`,
            });
        }
    }
    return programs;
}

// The Windows test tree holds the package alone, without the repository's README.
const noReadme = !fs.existsSync(path.join(repository, 'README.md')) && 'not in a checkout of the repository';
const compilers = [
    ['the pinned TypeScript', tsc, noCompiler],
    [
        'the newest TypeScript',
        latestTsc,
        noCompiler ||
            (!latestTsc && 'QUARROW_TYPESCRIPT_LATEST names no TypeScript (./do test node sets it)'),
    ],
];
for (const [name, compiler, skip] of compilers) {
    test(
        `the READMEs' code compiles under strict with ${name}, as .mts and .cts`,
        { skip: noReadme || skip },
        () => {
            const dir = application(folder, 'typescript');
            for (const { where, extension, source } of readmePrograms()) {
                const file = path.join(dir, `first.${extension}`);
                fs.writeFileSync(file, source);
                const result = compile(
                    [
                        '--noEmit',
                        '--strict',
                        '--module',
                        'node16',
                        '--moduleResolution',
                        'node16',
                        '--target',
                        'es2022',
                        '--types',
                        'node',
                        '--typeRoots',
                        path.join(packageFolder, 'node_modules', '@types'),
                        file,
                    ],
                    { compiler, cwd: dir },
                );
                assert.equal(
                    result.status,
                    0,
                    `${where} as .${extension}:\n${result.stdout}${result.stderr}`,
                );
            }
        },
    );
}

test("keyCode's names that are never null are the library's table", { skip: noCompiler }, () => {
    const table = require('../lib/key_names.json');
    const declared = fs.readFileSync(path.join(packageFolder, 'index.d.ts'), 'utf8');
    const union = /type KeyName =([^;]*);/.exec(declared);
    assert.ok(union, 'index.d.ts declares KeyName');
    const names = [...union[1].matchAll(/'([^']+)'/g)].map((match) => match[1]);
    assert.deepEqual(
        names,
        [...table.keys, ...table.aliases].map((entry) => entry.name),
        'KeyName of index.d.ts lists the names and aliases of lib/key_names.json, in its order',
    );
});
