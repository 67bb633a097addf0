'use strict';
// quarrow-remap ui [RULES]: the rules page (lib/ui) on this command's session until Ctrl-C. The address
// is printed with the launch's token, and handed to the system's browser where there is one to ask.
const { spawn } = require('node:child_process');
const { openUi } = require('../ui');

// The program that opens an address in the user's browser, by system; null where none is known to be.
function browserCommand(url, platform = process.platform, env = process.env) {
    if (platform === 'win32') {
        return ['rundll32', ['url.dll,FileProtocolHandler', url]];
    }
    if (platform === 'darwin') {
        return ['open', [url]];
    }
    if (env.DISPLAY || env.WAYLAND_DISPLAY) {
        return ['xdg-open', [url]];
    }
    return null;
}

function openBrowser(url, note) {
    const command = browserCommand(url);
    if (command === null) {
        return;
    }
    try {
        const child = spawn(command[0], command[1], { stdio: 'ignore', detached: true });
        child.on('error', () => note('(could not open a browser: open the address yourself)'));
        child.unref();
    } catch {
        note('(could not open a browser: open the address yourself)');
    }
}

// Answers the exit code once `stopped` resolves.
async function ui(session, options, { print, stopped }) {
    const page = await openUi({
        session,
        file: options.files[0] ?? null,
        demo: options.demo === true,
        port: options.port ?? 0,
    });
    print(`The rules page: ${page.url}`);
    print('It answers this machine only, and only with the token in the address. Ctrl-C ends it.');
    if (options['no-open'] !== true) {
        openBrowser(page.url, print);
    }
    await stopped;
    await page.close();
    return 0;
}

module.exports = { ui, browserCommand };
