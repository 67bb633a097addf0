'use strict';
// open() refuses a library that is not the package's own: its answer to "version" must name the
// package's version and interface.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { checkVersion, INTERFACE, PACKAGE_VERSION } = require('../lib/version');

// A library that answers every request with one text.
const answering = (text) => ({ call: async () => text });
const result = (members) => JSON.stringify({ ok: true, result: members });

test('the library must answer the package version and interface', async () => {
    assert.equal(PACKAGE_VERSION, require('../package.json').version);
    const cases = [
        ['its own library', result({ interface: INTERFACE, library: PACKAGE_VERSION }), null],
        ['another version', result({ interface: INTERFACE, library: '0.1.9' }), 'is version "0.1.9"'],
        [
            'another interface',
            result({ interface: INTERFACE + 1, library: PACKAGE_VERSION }),
            `speaks interface ${INTERFACE + 1}`,
        ],
        ['no interface', result({ library: PACKAGE_VERSION }), 'speaks interface undefined'],
        [
            'a library without the operation',
            '{"code":50,"message":"Unknown operation","ok":false}',
            'predates the "version" operation',
        ],
        [
            'another failure',
            '{"code":31,"message":"Native operation failed","ok":false}',
            'refused "version" with 31 "Native operation failed"',
        ],
        ['no answer', null, 'gave no readable answer to "version"'],
        ['not JSON', 'version 1', 'gave no readable answer to "version"'],
    ];
    for (const [name, text, why] of cases) {
        const refusal = await checkVersion(answering(text), '/lib/x.so');
        if (why === null) {
            assert.equal(refusal, null, name);
            continue;
        }
        assert.equal(refusal.code, 1306, name);
        assert.equal(refusal.file, '/lib/x.so', name);
        assert.equal(
            refusal.message,
            `The library /lib/x.so ${why}; this package (version ${PACKAGE_VERSION}, interface ${INTERFACE}) needs its own library`,
            name,
        );
    }
});

test('the request is the "version" operation', async () => {
    const requests = [];
    await checkVersion(
        {
            call: async (request) => (
                requests.push(request),
                result({ interface: 1, library: PACKAGE_VERSION })
            ),
        },
        '/x',
    );
    assert.deepEqual(
        requests.map((request) => JSON.parse(request)),
        [{ operation: 'version' }],
    );
});
