// The page's pictures for the README: the walkers as the camera, with the boxes and ids shown,
// at a desktop size and at a phone's size, into docs/.
//   node scripts/page_screenshots.mjs [build dir]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const build = path.resolve(process.argv[2] ?? path.join(root, 'build'));
process.env.KX_WEB_DIR ??= path.join(build, 'web');
process.env.KX_WALKERS ??= path.join(root, 'tests', 'data', 'walkers_320x240.mp4');
const { siteBrowser, cameraClip } = await import('../tests/web/page_support.mjs');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-shots-'));
const camera = cameraClip(path.join(work, 'walkers.y4m'), 640, 480);
const site = await siteBrowser({ camera });
try {
    for (const [name, viewport] of [['page_desktop.png', { width: 1280, height: 800 }],
                                    ['page_phone.png', { width: 390, height: 844 }]]) {
        const { page } = await site.open({ viewport, hash: '#Glow=1.4&Link_Dist=0.7' });
        await page.click('#camera');
        await page.check('#show-ids');
        await page.waitForFunction(() => (window.kxPage.record?.blobs ?? []).filter((b) => b.alpha >= 0.99).length >= 3,
                                   null, { timeout: 120000 });
        await page.waitForTimeout(1500);
        await page.evaluate(() => {
            window.scrollTo(0, 0);
            document.getElementById('panel').scrollTop = 0;
        });
        await page.screenshot({ path: path.join(root, 'docs', name) });
        await page.close();
    }
} finally {
    await site.close();
    fs.rmSync(work, { recursive: true, force: true });
}
