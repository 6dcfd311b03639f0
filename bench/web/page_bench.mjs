// The page's cost: the live camera at 640x480 in headless Chromium (the walkers clip as a fake
// camera at 60 frames a second, so that the camera never waits for the page) against the same
// clip through kx_host render at 640x480 on the same machine, and the page's own share of a
// frame: blocks with the overlay, a recording, a take of the tracks and the WebSocket on,
// alternating with blocks with all of them off, in one run.
//   node bench/web/page_bench.mjs [build dir] [--block-seconds N] [--blocks N]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    return at >= 0 ? Number(args[at + 1]) : fallback;
};
const build = path.resolve(args.find((a, i) => !a.startsWith('--') && !args[i - 1]?.startsWith('--')) ??
                           path.join(here, '..', '..', 'build'));
const blockSeconds = option('--block-seconds', 8);
const blocks = option('--blocks', 3);
process.env.KX_WEB_DIR ??= path.join(build, 'web');
process.env.KX_WALKERS ??= path.join(here, '..', '..', 'tests', 'data', 'walkers_320x240.mp4');

const { siteBrowser, cameraClip } = await import('../../tests/web/page_support.mjs');
const { wsServer } = await import('../../tests/web/ws_server.mjs');

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-page-bench-'));
const camera = cameraClip(path.join(work, 'walkers_640x480_60.y4m'), 640, 480, 60);

// kx_host render of the clip at 640x480: the steady rate from two lengths of the same render
// (the start, its programs and the first frames, cancel out).
const clip = path.join(work, 'walkers_640x480.mp4');
execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', process.env.KX_WALKERS, '-vf',
                        'scale=640:480', '-c:v', 'libx264', '-crf', '18', clip]);
function nativeSeconds(frames) {
    const start = process.hrtime.bigint();
    const r = spawnSync(path.join(build, 'tools', 'kx_host'),
                        ['render', path.join(build, 'KelvoNexara.so'), clip, '-o', path.join(work, 'n.mp4'),
                         '--size', '640x480', '--frames', String(frames), '-y', '--no-progress'], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(r.stderr);
    return Number(process.hrtime.bigint() - start) / 1e9;
}
nativeSeconds(10);  // Mesa's shader cache filled
const short = nativeSeconds(40), long = nativeSeconds(120);
const nativeFps = 80 / (long - short);

const server = await wsServer();
const site = await siteBrowser({ camera });
const { page } = await site.open();
await page.click('#camera');
await page.waitForFunction(() => window.kxPage.state().source === 'camera');
await page.waitForTimeout(3000);

// What a block switches on: the page's own work (the overlay, a take of the tracks, the
// WebSocket), a recording (the browser's encoder), or both.
const kExtras = {
    off: [],
    page: ['overlay', 'take', 'socket'],
    recording: ['record'],
    all: ['overlay', 'take', 'socket', 'record'],
};

async function toggle(extra, on) {
    if (extra === 'overlay') await (on ? page.check('#show-ids') : page.uncheck('#show-ids'));
    if (extra === 'take') await page.click('#take');
    if (extra === 'socket') {
        if (on) await page.fill('#ws-address', server.url);
        await page.click('#ws-connect');
    }
    if (extra === 'record') {
        if (on) {
            await page.click('#record');
        } else {
            const saved = page.waitForEvent('download');
            await page.click('#record');
            await (await saved).delete();
        }
    }
}

async function block(config) {
    for (const extra of kExtras[config]) await toggle(extra, true);
    await page.waitForTimeout(1000);
    await page.evaluate(() => window.kxPage.resetStats());
    const f0 = await page.evaluate(() => window.kxPage.state().frames);
    const t0 = performance.now();
    await page.waitForTimeout(blockSeconds * 1000);
    const f1 = await page.evaluate(() => window.kxPage.state().frames);
    const seconds = (performance.now() - t0) / 1000;
    const stats = await page.evaluate(() => window.kxPage.stats());
    for (const extra of kExtras[config]) await toggle(extra, false);
    return { fps: (f1 - f0) / seconds, pageMs: stats.pageMs, processMs: stats.processMs };
}

// Each configuration beside a block with everything off just before it: the ratio of the two.
const results = { off: [], page: [], recording: [], all: [] };
const ratios = { page: [], recording: [], all: [] };
for (let b = 0; b < blocks; ++b) {
    for (const config of ['page', 'recording', 'all']) {
        const off = await block('off');
        const on = await block(config);
        results.off.push(off);
        results[config].push(on);
        ratios[config].push(on.fps / off.fps);
    }
}
await site.close();
await server.close();
fs.rmSync(work, { recursive: true, force: true });

const mean = (list, key) => list.reduce((s, x) => s + x[key], 0) / list.length;
const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
const pageFps = mean(results.off, 'fps');
console.log(`kx_host render, 640x480: ${nativeFps.toFixed(2)} frames/s (steady, from 40 and 120 frames)`);
console.log(`the page, camera 640x480: ${pageFps.toFixed(2)} frames/s with the page's extras off; ` +
            `page / kx_host: ${(pageFps / nativeFps).toFixed(3)}`);
for (const config of ['page', 'recording', 'all'])
    console.log(`${config}: ${mean(results[config], 'fps').toFixed(2)} frames/s; on / off ${median(ratios[config]).toFixed(3)} ` +
                `(median of ${ratios[config].map((r) => r.toFixed(3)).join(', ')}); the page's own script ` +
                `${mean(results[config], 'pageMs').toFixed(2)} ms a frame ` +
                `(${(100 * mean(results[config], 'pageMs') * mean(results[config], 'fps') / 1000).toFixed(2)} % of the frame)`);
