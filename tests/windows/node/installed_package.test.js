'use strict';
// The package as a Windows user installs it: the tarball of `./do pack` installed for win32-x64 into an
// empty folder (QUARROW_INSTALLED), loading the product DLL that it carries, with no QUARROW_LIBRARY.
// Wine has no driver, so the library answers as on a Windows machine without it.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const application = process.env.QUARROW_INSTALLED;

test(
    'the installed package opens the DLL it carries',
    { skip: !application && 'QUARROW_INSTALLED is not set' },
    async () => {
        delete process.env.QUARROW_LIBRARY;
        const packaged = path.join(application, 'node_modules', 'rezozaviveradadara');
        const quarrow = require(packaged);
        const session = await quarrow.open();
        try {
            assert.equal(
                session.library.toLowerCase(),
                path.join(packaged, 'native', 'win32-x64', 'rezozaviverAdadARA.dll').toLowerCase(),
            );
            assert.equal(session.simulator, null);
            assert.deepEqual(await session.check(3), { keyboard: true, mouse: false, valid: true });
            assert.equal(await session.installed(), false);
            assert.equal((await session.lastError()).code, 2);
            await assert.rejects(session.find({ kind: 'keyboard' }), {
                code: 2,
                message: 'Cannot create interception context',
            });
        } finally {
            await session.close();
        }
    },
);
