#!/usr/bin/env node
'use strict';
// quarrow-remap: remaps without code. Sets a rules file and keeps it in effect (--watch applies its
// changes), checks rules files (--check), runs test cases through the rules (test), records input and
// replays it (record, replay). `quarrow-remap --help` lists it all; lib/remap/ holds the parts.
const { main } = require('../lib/remap/main');

main(process.argv.slice(2)).then((code) => {
    process.exitCode = code;
});
