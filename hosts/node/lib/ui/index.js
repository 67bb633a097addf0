'use strict';
// The rules page: a server on 127.0.0.1 for a page that picks a device by a key press, shows its input
// and what the system gets after the rules, and edits, tests and tries rules (docs/remap-ui.md).
//
//     const ui = await quarrow.openUi({ file: 'rules.json' });
//     console.log(ui.url);   // http://127.0.0.1:PORT/?token=...  (a new token for every launch)
//     await ui.close();
const { open } = require('../session');
const { Backend } = require('./backend');
const { startServer } = require('./server');
const { buildMachine, DEMO_DEVICES } = require('../remap/machine');

// Options: session (one of the caller's; else one is opened and closed with the page), library (for
// that session), file (the rules file, or none), demo (the simulated machine's demo devices, typed on
// from the page), port (0: any free one). Answers {url, port, token, backend, close()}.
/**
 * @param {{session?: import('../../index').Session | null, library?: string, file?: string | null,
 *          demo?: boolean, port?: number}} [options]
 */
async function openUi({ session = null, library, file = null, demo = false, port = 0 } = {}) {
    const own = session === null;
    const used = own ? await open({ library }) : session;
    let backend = null;
    let server = null;
    try {
        let machine = null;
        if (demo) {
            if (used.simulator === null) {
                throw new Error('the demo needs the simulated machine: the Linux library or the testing DLL');
            }
            machine = await buildMachine(used.simulator, DEMO_DEVICES);
        }
        backend = new Backend({ session: used, file, machine });
        await backend.start();
        server = await startServer(backend, { port });
    } catch (error) {
        await backend?.close();
        if (own) {
            await used.close().catch(() => {});
        }
        throw error;
    }
    return {
        url: server.url,
        port: server.port,
        token: server.token,
        guard: server.guard,
        backend,
        async close() {
            await server.close();
            await backend.close();
            if (own) {
                await used.close();
            }
        },
    };
}

module.exports = { openUi };
