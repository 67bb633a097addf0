'use strict';
// Headless Chromium for the tests of the rules page: the system's own Chromium, found on PATH, driven
// by playwright-core, which never downloads a browser of its own. A new empty profile each time.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const NAMES = ['chromium', 'chromium-browser'];

function findChromium() {
    for (const folder of (process.env.PATH ?? '').split(path.delimiter)) {
        for (const name of NAMES) {
            const candidate = path.join(folder, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {
                // not here
            }
        }
    }
    return null;
}

// Answers {context, close()}; playwright adds --headless, and --no-sandbox when running as root.
async function launchBrowser() {
    const executablePath = findChromium();
    if (executablePath === null) {
        throw new Error('no chromium on PATH');
    }
    const { chromium } = require('playwright-core');
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'quarrow-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath,
        headless: true,
        chromiumSandbox: process.getuid?.() !== 0,
        viewport: { width: 1400, height: 900 },
        args: [
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
    });
    return {
        context,
        async close() {
            await context.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

// Where the screenshots of the page go: build/ui-screenshots of the checkout (not compared, kept as
// artifacts), or QUARROW_UI_SCREENSHOTS.
function screenshotFolder() {
    const folder =
        process.env.QUARROW_UI_SCREENSHOTS ??
        path.join(__dirname, '..', '..', '..', 'build', 'ui-screenshots');
    fs.mkdirSync(folder, { recursive: true });
    return folder;
}

module.exports = { findChromium, launchBrowser, screenshotFolder };
