'use strict';
// The command's status lines: which present device each device section of a rules document took. The
// library answers it when it sets the rules ("set_rules" with "sections"), matching devices as it
// applies the rules, so the lines show what the rules do.
const { kindOf } = require('../device_numbers');

// One line per section: which devices it applies to, by number and hardware ID. `sections` is what
// setRules(document, {sections: true}) answers.
function sectionLines(sections) {
    return sections.map((taken, index) => {
        const head = `section ${index + 1} (/devices/${index}):`;
        if (taken.length === 0) {
            return `${head} no device present matches it`;
        }
        return `${head} ${taken.map(({ device, hardwareId }) => `${kindOf(device)} ${device} ${hardwareId || '(no hardware ID)'}`).join(', ')}`;
    });
}

module.exports = { sectionLines };
