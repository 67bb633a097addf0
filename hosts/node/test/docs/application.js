'use strict';
// An application folder as a user makes one: a package.json and the package installed into it, from the
// tarball of `./do pack` when QUARROW_PACKAGE names it (./do test node does), else this checkout linked in.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const packageFolder = path.resolve(__dirname, '..', '..');
const tarball = process.env.QUARROW_PACKAGE;
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';

// A fresh folder under `parent` with the package installed; koffi comes from npm's cache where it can.
function application(parent, name, { installed = tarball !== undefined } = {}) {
    const dir = fs.mkdtempSync(path.join(parent, `${name}-`));
    fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'application', private: true }));
    if (installed) {
        const result = spawnSync(
            npm,
            ['install', '--no-audit', '--no-fund', '--prefer-offline', '--loglevel=error', tarball],
            { cwd: dir, encoding: 'utf8', timeout: 240000 },
        );
        assert.equal(result.status, 0, result.stderr);
    } else {
        fs.mkdirSync(path.join(dir, 'node_modules'));
        fs.symlinkSync(packageFolder, path.join(dir, 'node_modules', 'rezozaviveradadara'), 'dir');
    }
    return dir;
}

module.exports = { application, tarball };
