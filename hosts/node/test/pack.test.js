'use strict';
// `./do pack` builds only the libraries that the tarball carries: in each build, its targets need no test
// or benchmark program (ninja's own list of the commands that build them), and the pack builds those
// targets, not every program of the build.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { repository } = require('./docs/blocks');

// The Windows test tree holds the package alone, without the repository's script.
const scriptFile = path.join(repository, 'do');
const noScript = !fs.existsSync(scriptFile) && 'not in a checkout of the repository';
const script = noScript ? '' : fs.readFileSync(scriptFile, 'utf8');
// The Linux build that the library of the tests comes from (build/linux/lib/librezozaviverAdadARA.so).
const library = process.env.QUARROW_LIBRARY;
const linuxBuild = library && path.resolve(path.dirname(library), '..');
const noBuild =
    noScript ||
    ((!linuxBuild || !fs.existsSync(path.join(linuxBuild, 'build.ninja'))) &&
        'no configured Linux build beside QUARROW_LIBRARY (./do test node sets it)');

function packTargets() {
    const match = /^pack_targets=\(([^)]*)\)$/m.exec(script);
    assert.ok(match, 'do sets pack_targets');
    return match[1].trim().split(/\s+/);
}

test('./do pack builds the pack targets in both builds', { skip: noScript }, () => {
    const pack = /^pack\)\n([\s\S]*?)\n {4};;$/m.exec(script);
    assert.ok(pack, 'do has a pack command');
    const builds = [...pack[1].matchAll(/^ {4}build_preset (\S+)(.*)$/gm)].map((line) => [
        line[1],
        line[2].trim(),
    ]);
    assert.deepEqual(builds, [
        ['linux', '"${pack_targets[@]}"'],
        ['windows', '"${pack_targets[@]}"'],
    ]);
});

test('the pack targets need no test or benchmark program', { skip: noBuild }, () => {
    const targets = packTargets();
    const result = spawnSync('ninja', ['-C', linuxBuild, '-t', 'commands', ...targets], {
        encoding: 'utf8',
        maxBuffer: 64 * 1024 * 1024,
    });
    assert.equal(result.status, 0, result.stderr);
    const commands = result.stdout.split('\n').filter((line) => line !== '');
    assert.ok(
        commands.some((line) => line.includes('librezozaviverAdadARA.so')),
        'the commands build the library',
    );
    const programs = commands
        .filter((line) => /-o bin\/\S+/.test(line))
        .map((line) => /-o (bin\/\S+)/.exec(line)[1]);
    assert.deepEqual(programs, [], 'programs that the pack would build');
    assert.equal(
        commands.filter((line) => /\b(tests|bench|fuzz)\//.test(line)).length,
        0,
        'sources of tests or benchmarks that the pack would compile',
    );
});
