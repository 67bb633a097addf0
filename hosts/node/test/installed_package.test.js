'use strict';
// The package as a user gets it: the tarball of `./do pack` (QUARROW_PACKAGE names it) installed into an
// empty folder, loading the library it carries, with no QUARROW_LIBRARY and no repository around it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { folder } = require('./machine');
const { codeBlocks, note } = require('./docs/blocks');
const { runBlock, received } = require('./docs/run_block');

const { application: newApplication, tarball } = require('./docs/application');

// An empty application folder with the tarball installed.
function installApplication() {
    return newApplication(folder, 'application', { installed: true });
}

// Runs a script of the application, as the application's own code, without the repository's setting.
function runIn(application, name, source) {
    fs.writeFileSync(path.join(application, name), source);
    const environment = { ...process.env, QUARROW_SIM_MACHINE: path.join(application, 'machine') };
    delete environment.QUARROW_LIBRARY;
    return spawnSync(process.execPath, [name], {
        cwd: application,
        env: environment,
        encoding: 'utf8',
        timeout: 60000,
    });
}

const linuxOnly =
    (process.platform === 'win32' && 'the Linux tarball test') ||
    (!tarball && 'QUARROW_PACKAGE names no tarball (./do test node sets it)');

// The quick start of the package's README, what it prints and what the system receives.
function quickStart() {
    const { blocks } = codeBlocks(fs.readFileSync(path.join(__dirname, '..', 'README.md'), 'utf8'));
    const index = blocks.findIndex((block) => block.info === 'js');
    return {
        body: blocks[index].body,
        prints: blocks[index + 1].body,
        receives: note(blocks[index].notes, 'receives'),
    };
}

test('the installed tarball runs the quick start on its own library', { skip: linuxOnly }, async () => {
    const application = installApplication();
    const environment = { ...process.env };
    delete environment.QUARROW_LIBRARY;
    const { body, prints, receives } = quickStart();
    const run = await runBlock(body, application, environment);
    assert.equal(run.status, 0, run.stderr);
    assert.equal(run.stdout.trimEnd(), prints.trimEnd());
    assert.equal(received(run.stderr), receives);
});

test('the installed tarball loads the library it carries', { skip: linuxOnly }, () => {
    const application = installApplication();
    const packaged = path.join(application, 'node_modules', 'rezozaviveradadara');
    assert.ok(fs.existsSync(path.join(packaged, 'native', 'linux-x64', 'librezozaviverAdadARA.so')));
    const result = runIn(
        application,
        'first.mjs',
        `import quarrow from 'rezozaviveradadara';
const session = await quarrow.open();
console.log(session.library);
console.log(JSON.stringify(await session.check(3)));
await session.close();
`,
    );
    assert.equal(result.status, 0, result.stderr);
    assert.deepEqual(result.stdout.trim().split('\n'), [
        fs.realpathSync(path.join(packaged, 'native', 'linux-x64', 'librezozaviverAdadARA.so')),
        '{"keyboard":true,"mouse":false,"valid":true}',
    ]);
});

test('the installed package promises no tests it does not carry', { skip: linuxOnly }, () => {
    const application = installApplication();
    const packaged = path.join(application, 'node_modules', 'rezozaviveradadara');
    const manifest = JSON.parse(fs.readFileSync(path.join(packaged, 'package.json'), 'utf8'));
    assert.equal(
        manifest.scripts,
        undefined,
        "the scripts of the repository (npm test) are not the package's",
    );
    assert.equal(manifest.devDependencies, undefined);
    assert.equal(fs.existsSync(path.join(packaged, 'test')), false);
    const readme = fs.readFileSync(path.join(packaged, 'README.md'), 'utf8');
    for (const line of readme.split('\n').filter((text) => text.includes('npm test'))) {
        assert.match(line, /in hosts\/node of a checkout/, line);
    }
});
