// What the page's tests share: the built page served on 127.0.0.1 in headless Chromium with a
// fake camera, its console errors and requests watched, its downloads kept, and pictures read
// from it and from files.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { launch } from './browser.mjs';
import { serve } from './server.mjs';
import { setting, webDir } from './support.mjs';

export function siteDir() {
    const dir = path.join(webDir(), 'site');
    if (!fs.existsSync(path.join(dir, 'index.html')))
        throw new Error(`no page in ${dir}: build it with bash scripts/build-web.sh`);
    return dir;
}

// The walkers clip as the camera sees it: `width`x`height` Y4M at `fps` (ffmpeg).
export function cameraClip(file, width, height, fps = 10) {
    if (!fs.existsSync(file))
        execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', setting('KX_WALKERS'),
                                '-vf', `scale=${width}:${height},setpts=N/${fps}/TB`, '-r', String(fps),
                                '-pix_fmt', 'yuv420p', file]);
    return file;
}

// The walkers clip, its first `frames` frames, with a tone as its sound (AAC, 44.1 kHz). In
// grey and full range (flat chroma planes, luma as it is), so that the browser's decoder and
// FFmpeg's give the same RGB: they turn colour into RGB with other matrices, chroma filters and
// roundings (by 1.6/255 a channel on average, up to 10/255, on the walkers in colour; by one
// step of 255 where limited-range luma is stretched), which is not the effect's doing.
export function clipWithSound(file, frames) {
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', setting('KX_WALKERS'),
                            '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100',
                            '-frames:v', String(frames), '-vf', 'format=gray,format=yuv420p',
                            '-c:v', 'libx264', '-crf', '12', '-c:a', 'aac', '-shortest', file]);
    return file;
}

// A browser with the fake camera showing `camera` (a Y4M file, or none), and a way to open the
// page in it. close() ends the browser and the server.
export async function siteBrowser({ camera } = {}) {
    const server = await serve({ '/': siteDir() });
    const args = ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'];
    if (camera) args.push(`--use-file-for-fake-video-capture=${camera}`);
    let browser;
    try {
        browser = await launch(args);
    } catch (e) {
        await server.close();
        throw e;
    }
    return {
        url: server.url,
        // The page at `hash`, at `viewport`; resolves once the effect runs. errors: the console's
        // errors and the page's exceptions; outside: every request not to the test server.
        open: async ({ hash = '', viewport = { width: 1280, height: 800 } } = {}) => {
            const page = await browser.context.newPage();
            await page.setViewportSize(viewport);
            const errors = [], outside = [];
            page.on('console', (m) => {
                if (m.type() === 'error') errors.push(m.text());
            });
            page.on('pageerror', (e) => errors.push(e.message));
            await page.route('**/*', (route) => {
                const url = route.request().url();
                if (url.startsWith(server.url + '/')) return route.continue();
                outside.push(url);
                return route.abort();
            });
            await page.goto(`${server.url}/index.html${hash}`);
            await page.waitForFunction(() => window.kxPage);
            const ready = await page.evaluate(() => window.kxPage.ready);
            if (!ready) throw new Error('the page did not start: ' + await status(page));
            return { page, errors, outside };
        },
        close: async () => {
            await browser.close();
            await server.close();
        },
    };
}

export function status(page) {
    return page.evaluate(() => document.getElementById('status').textContent);
}

// Waits until the page has drawn `count` more frames.
export async function framesDrawn(page, count) {
    const start = await page.evaluate(() => window.kxPage.state().frames);
    await page.waitForFunction((n) => window.kxPage.state().frames >= n, start + count,
                               { timeout: 120000 });
}

// The next drawn frame: { width, height, data (RGBA rows from the top), record }.
export async function nextFrame(page) {
    const r = await page.evaluate(async () => {
        const f = await window.kxPage.nextFrame();
        let text = '';
        for (let at = 0; at < f.data.length; at += 0x8000)
            text += String.fromCharCode(...f.data.subarray(at, at + 0x8000));
        return { width: f.width, height: f.height, data: btoa(text), record: window.kxPage.record };
    });
    return { ...r, data: Buffer.from(r.data, 'base64') };
}

// A file download started by `action`, saved into `dir`: its path.
export async function downloaded(page, dir, action, timeout = 300000) {
    const wait = page.waitForEvent('download', { timeout });
    await action();
    const d = await wait;
    const file = path.join(dir, d.suggestedFilename());
    await d.saveAs(file);
    return file;
}

// Sets a control as a user does: a slider moved, a label picked.
export async function setControl(page, name, value) {
    await page.evaluate(([n, v]) => {
        const input = document.getElementById('param-' + n);
        if (input instanceof HTMLSelectElement) {
            const option = [...input.options].find((o) => o.textContent === String(v));
            if (!option) throw new Error(`no label '${v}' for ${n}`);
            input.value = option.value;
            input.dispatchEvent(new Event('input', { bubbles: true }));
            input.dispatchEvent(new Event('change', { bubbles: true }));
        } else {
            input.value = String(v);
            input.dispatchEvent(new Event('input', { bubbles: true }));
        }
    }, [name, value]);
}

// Renders the opened clip whole in the page: the file, the collected records and the pixels of
// every `every`-th frame (Buffers by frame index).
export async function renderWhole(page, dir, every = 1) {
    await page.evaluate((e) => {
        window.kxPage.pause(true);
        window.kxPage.collect(e);
    }, every);
    const file = await downloaded(page, dir, () => page.click('#render-clip'));
    const { records, frames } = await page.evaluate(() => window.kxPage.collected());
    const pixels = new Map();
    for (const i of frames) {
        const b64 = await page.evaluate((n) => window.kxPage.collectedFrame(n), i);
        pixels.set(i, Buffer.from(b64, 'base64'));
    }
    return { file, records, pixels };
}

export function luma(data, i) {
    return (0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2]) / 255;
}

export function medianLuma(frame) {
    const values = [];
    for (let i = 0; i < frame.data.length; i += 16) values.push(luma(frame.data, i));
    values.sort((a, b) => a - b);
    return values[values.length >> 1];
}

// Raw RGBA frames of a video file, decoded by ffmpeg: an array of Buffers.
export function decodeFrames(file, width, height) {
    const raw = execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-i', file, '-f', 'rawvideo',
                                        '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 30 });
    const size = width * height * 4;
    const out = [];
    for (let at = 0; at + size <= raw.length; at += size) out.push(raw.subarray(at, at + size));
    return out;
}

export function probe(file) {
    return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_streams',
                                               '-show_format', '-of', 'json', file], { encoding: 'utf8' }));
}
