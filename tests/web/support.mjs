// What the browser tests share: the paths CTest hands them, a served test page in headless
// Chromium, native renders through kx_host_raw, and the comparison of blob records.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launch } from './browser.mjs';
import { serve } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

// Set by CTest (tests/CMakeLists.txt).
export function setting(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set: run the browser tests through ctest`);
    return value;
}

export function webDir() {
    const dir = setting('KX_WEB_DIR');
    if (!fs.existsSync(path.join(dir, 'kelvo_nexara.mjs')))
        throw new Error(`no browser module in ${dir}: build it with bash scripts/build-web.sh`);
    return dir;
}

export function workDir(name) {
    return fs.mkdtempSync(path.join(os.tmpdir(), `kx-web-${name}-`));
}

// A page of the test server in a fresh headless Chromium, with /web/ (the module), /pages/
// (the tests' page modules) and /work/ (`work`, the test's files). close() stops both.
export async function openPage(work) {
    const roots = { '/web/': webDir(), '/pages/': path.join(here, 'pages') };
    // The benchmarks' WebAssembly (bench/web/web_bench.mjs), beside the module's build tree.
    const bench = path.join(webDir(), '..', 'web-build', 'bench');
    if (fs.existsSync(bench)) roots['/bench/'] = bench;
    if (work) roots['/work/'] = work;
    const server = await serve(roots);
    let browser;
    try {
        browser = await launch();
        const page = await browser.page();
        const messages = [];
        page.on('console', (m) => messages.push(m.text()));
        await page.goto(`${server.url}/pages/blank.html`);
        return {
            page,
            messages,
            url: server.url,
            close: async () => {
                await browser.close();
                await server.close();
            },
        };
    } catch (e) {
        if (browser) await browser.close();
        await server.close();
        throw e;
    }
}

// The WebGL errors among a page's console lines (Chromium reports each bad call there): a call
// of the desktop's that the GL profile should have left out, or a wrong value.
export function glErrors(messages) {
    return messages.filter((m) => /WebGL: (INVALID_|CONTEXT_LOST|OUT_OF_MEMORY)|GL_INVALID/.test(m));
}

// Runs `fn(args)` in the page with the module imported as `nexara` and the page helpers
// (run_clip.mjs) as `clips`.
export async function inPage(page, fn, args) {
    return page.evaluate(
        async ([source, a]) => {
            const nexara = await import('/web/kelvo_nexara.mjs');
            const clips = await import('/pages/run_clip.mjs');
            // eslint-disable-next-line no-new-func
            return new Function('nexara', 'clips', 'args', `return (${source})(nexara, clips, args);`)(
                nexara, clips, a);
        },
        [fn.toString(), args]);
}

// kx_host_raw with the built plug-in: `args` after "render <plugin>"; the blob records written
// as JSON lines into `jsonl` (through the plug-in's own blob outputs).
export function nativeRender(args, jsonl) {
    const env = { ...process.env };
    if (jsonl) env.KELVO_NEXARA_BLOBS_OUT = `jsonl:${jsonl}`;
    const r = spawnSync(setting('KX_HOST_RAW'),
                        ['render', setting('KX_PLUGIN'), ...args, '-y', '--no-progress'],
                        { env, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`kx_host_raw ${args.join(' ')} failed: ${r.stderr}`);
}

export function readJsonLines(file) {
    return fs.readFileSync(file, 'utf8').trim().split('\n').map((line) => JSON.parse(line));
}

// The walkers clip's first `frames` frames as raw RGBA at its size (rows top first).
export function walkersFrames(file, frames) {
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-i', setting('KX_WALKERS'),
                            '-frames:v', String(frames), '-pix_fmt', 'rgba', '-f', 'rawvideo', file]);
}

export function syntheticFrames(file, width, height, frames) {
    execFileSync(setting('KX_SYNTHETIC_FRAMES'), [file, String(width), String(height), String(frames)]);
}

export function kxHostJson() {
    return JSON.parse(execFileSync(setting('KX_HOST_RAW'), [setting('KX_PLUGIN'), '--json'],
                                   { encoding: 'utf8' }));
}
