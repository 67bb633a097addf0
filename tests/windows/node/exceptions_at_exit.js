'use strict';
// Loaded into every node.exe that runs a test file under Wine (./do passes it with --require): when the
// process ends, the testing DLL's count of C++ exceptions raised on host threads must be 0, for no call
// of a host may raise one. A process whose count is not says so and ends with exit code 1, which fails
// its test file. A process that never loaded the DLL is left alone: asking would load it.
//
// Needs QUARROW_LIBRARY (the testing DLL) and QUARROW_KOFFI (koffi's folder).
const path = require('node:path');
const { isMainThread } = require('node:worker_threads');

// Read at load: a test may change its own environment (the installed package's test drops
// QUARROW_LIBRARY to load the DLL the package carries), and the check at exit is about this run's DLL.
const testingLibrary = process.env.QUARROW_LIBRARY;
const koffiFolder = process.env.QUARROW_KOFFI;

function raisedInThisProcess() {
    const koffi = require(koffiFolder);
    const kernel32 = koffi.load('kernel32.dll');
    const moduleHandle = kernel32.func('void *GetModuleHandleW(str16 name)');
    if (moduleHandle(path.win32.basename(testingLibrary)) === null) {
        return null;
    }
    // The helper reads the environment itself: give it back what this run started with.
    process.env.QUARROW_LIBRARY = testingLibrary;
    process.env.QUARROW_KOFFI = koffiFolder;
    const api = require('./library').load();
    const request = Buffer.from('{"action":"exceptions"}', 'utf8');
    return JSON.parse(api.control(request, request.length)).result.raised;
}

// Worker threads share the process's count, which the main thread reads last.
if (isMainThread && testingLibrary && koffiFolder) {
    process.on('exit', (code) => {
        const raised = raisedInThisProcess();
        if (raised !== null && raised !== 0) {
            process.stderr.write(
                `FAILED: ${raised} C++ exception(s) raised on host threads of this process ` +
                    `(${process.argv.slice(1).join(' ')}), where the library raises none\n`,
            );
            if (code === 0) {
                process.exitCode = 1;
            }
        }
    });
}
