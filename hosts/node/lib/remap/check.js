'use strict';
// quarrow-remap --check: every fault and warning of rules files, without setting them. The library checks
// the document through its rules simulation, which needs no capture, no driver and no administrator, so
// that an editor or a CI job can run it anywhere.
const { readSource, libraryFaultText, warningTexts, Shown } = require('./files');

// Answers the exit code: 0 when no file has a fault, 1 otherwise.
async function check(session, files, print) {
    let faults = 0;
    for (const file of files) {
        let source;
        try {
            source = readSource(file, print);
        } catch (error) {
            if (!(error instanceof Shown)) {
                throw error;
            }
            faults += 1;
            continue;
        }
        let warnings;
        try {
            ({ warnings } = await session.simulateRules(source.value, []));
        } catch (error) {
            print(libraryFaultText(source, error, '/rules'));
            faults += 1;
            continue;
        }
        const texts = warningTexts(source, warnings, '/rules');
        texts.forEach((text) => print(text));
        print(
            `${file}: ok${texts.length === 0 ? '' : `, ${texts.length} warning${texts.length === 1 ? '' : 's'}`}`,
        );
    }
    return faults === 0 ? 0 : 1;
}

module.exports = { check };
