'use strict';
// Where the library is loaded from. Always an absolute path: a bare file name would let Windows search
// for it along PATH, where a planted DLL would be loaded instead. In order: QUARROW_LIBRARY, the library
// that the installed package carries for this platform (native/<platform>-<arch>/), and in a checkout of
// the repository its build folder.
const path = require('node:path');
const fs = require('node:fs');
const { QuarrowError, Codes, invalidArgument } = require('./errors');

const packageRoot = path.resolve(__dirname, '..');
const repository = path.resolve(packageRoot, '..', '..');

// The library's file per platform, and where a build of the repository leaves it.
const platforms = {
    linux: { file: 'librezozaviverAdadARA.so', built: ['build', 'linux', 'lib'] },
    win32: { file: 'rezozaviverAdadARA.dll', built: ['build', 'windows', 'bin'] },
};

// The folder of the package that holds this platform's library.
function nativeFolder(platform = process.platform, arch = process.arch) {
    return path.join(packageRoot, 'native', `${platform}-${arch}`);
}

function defaultLibrary() {
    if (process.env.QUARROW_LIBRARY) {
        return process.env.QUARROW_LIBRARY;
    }
    const platform = platforms[process.platform];
    if (platform === undefined) {
        throw new QuarrowError(Codes.NOT_SUPPORTED, `No library for ${process.platform}: Windows or Linux`, {
            operation: 'open',
        });
    }
    const packaged = path.join(nativeFolder(), platform.file);
    if (fs.existsSync(packaged)) {
        return packaged;
    }
    return path.join(repository, ...platform.built, platform.file);
}

function resolveLibrary(library) {
    const chosen = library ?? defaultLibrary();
    if (typeof chosen !== 'string' || chosen.length === 0) {
        throw invalidArgument('library must be a path');
    }
    if (!path.isAbsolute(chosen)) {
        throw invalidArgument(`library must be an absolute path, not ${JSON.stringify(chosen)}`);
    }
    if (!fs.existsSync(chosen)) {
        throw new QuarrowError(Codes.MOD_NOT_FOUND, `No library at ${chosen}`, {
            operation: 'open',
            file: chosen,
        });
    }
    return chosen;
}

// koffi.load, whose failure ("invalid ELF header", "%1 is not a valid Win32 application") names the file.
function loadLibrary(koffi, file) {
    try {
        return koffi.load(file);
    } catch (error) {
        throw new QuarrowError(Codes.BAD_EXE_FORMAT, `Cannot load the library ${file}: ${error.message}`, {
            operation: 'open',
            file,
        });
    }
}

module.exports = { resolveLibrary, defaultLibrary, loadLibrary, nativeFolder, platforms };
