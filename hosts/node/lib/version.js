'use strict';
// The library that open() loads must be the one this package was made with: the same version and the
// same interface, which the library answers to {"operation":"version"}.
const { QuarrowError, Codes } = require('./errors');
const { version: PACKAGE_VERSION } = require('../package.json');

// The interface of the library's JSON operations that this package speaks.
const INTERFACE = 1;
const VERSION_REQUEST = '{"operation":"version"}';

// Null when `text`, the library's response to VERSION_REQUEST, names this package's version and
// interface; otherwise the QuarrowError that open() rejects with.
function versionRefusal(text, file) {
    const refusal = (why) =>
        new QuarrowError(
            Codes.REVISION_MISMATCH,
            `The library ${file} ${why}; this package (version ${PACKAGE_VERSION}, interface ${INTERFACE}) ` +
                'needs its own library',
            { operation: 'version', file },
        );
    let response;
    try {
        response = JSON.parse(text);
    } catch {
        return refusal('gave no readable answer to "version"');
    }
    if (response === null || typeof response !== 'object') {
        return refusal('gave no readable answer to "version"');
    }
    if (!response.ok) {
        if (response.code === Codes.NOT_SUPPORTED) {
            return refusal('predates the "version" operation');
        }
        return refusal(`refused "version" with ${response.code} ${JSON.stringify(response.message)}`);
    }
    const { interface: spoken, library } = response.result ?? {};
    if (spoken !== INTERFACE) {
        return refusal(`speaks interface ${JSON.stringify(spoken)}`);
    }
    if (library !== PACKAGE_VERSION) {
        return refusal(`is version ${JSON.stringify(library)}`);
    }
    return null;
}

// Asks `library` (anything with `call(request text)` answering a promise of the response text, or
// null) for its version; answers the refusal, or null when the library is this package's.
async function checkVersion(library, file) {
    const text = await library.call(VERSION_REQUEST);
    return versionRefusal(text === null ? 'null' : text, file);
}

module.exports = { checkVersion, versionRefusal, INTERFACE, PACKAGE_VERSION, VERSION_REQUEST };
