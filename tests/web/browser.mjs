// Debian's Chromium, headless, driven with playwright-core: found on PATH (or KX_CHROMIUM), with
// a fresh profile folder, and the switches that keep it off the network (it would otherwise try
// Google's hosts at every start). WebGL2 comes from ANGLE on SwiftShader, Chromium's CPU
// renderer: headless Chromium needs no further switch for it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export function chromiumPath() {
    if (process.env.KX_CHROMIUM) return process.env.KX_CHROMIUM;
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
        try {
            return execFileSync('which', [name], { encoding: 'utf8' }).trim();
        } catch {
            // not this one
        }
    }
    throw new Error('no Chromium on PATH: install Debian\'s chromium (bash scripts/setup.sh)');
}

export const kChromiumArgs = [
    '--headless=new',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
    '--disable-default-apps',
    '--disable-extensions',
];

// Resolves to { context, page(), close() }. Playwright passes --no-sandbox itself.
export async function launch(extraArgs = []) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath(),
        headless: true,
        args: [...kChromiumArgs, ...extraArgs],
    });
    return {
        context,
        page: async () => {
            const page = await context.newPage();
            page.on('pageerror', (e) => console.error('page error:', e.message));
            return page;
        },
        close: async () => {
            await context.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}
