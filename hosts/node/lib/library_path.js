'use strict';
// Where the library is loaded from. Always an absolute path: a bare file name would let Windows search
// for it along PATH, where a planted DLL would be loaded instead.
const path = require('node:path');
const fs = require('node:fs');

const repository = path.resolve(__dirname, '..', '..', '..');

function defaultLibrary() {
    if (process.env.QUARROW_LIBRARY) {
        return process.env.QUARROW_LIBRARY;
    }
    if (process.platform === 'win32') {
        // The DLL beside the package.
        return path.resolve(__dirname, '..', 'rezozaviverAdadARA.dll');
    }
    // The Linux build, which brings the simulated machine with it.
    return path.join(repository, 'build', 'linux', 'lib', 'librezozaviverAdadARA.so');
}

function resolveLibrary(library) {
    const chosen = library ?? defaultLibrary();
    if (typeof chosen !== 'string' || chosen.length === 0) {
        throw new TypeError('library must be a path');
    }
    if (!path.isAbsolute(chosen)) {
        throw new TypeError(`library must be an absolute path, not ${JSON.stringify(chosen)}`);
    }
    if (!fs.existsSync(chosen)) {
        throw new Error(`No library at ${chosen}`);
    }
    return chosen;
}

module.exports = { resolveLibrary, defaultLibrary };
