// The browser module against the native build on this machine, side by side in one run (a
// benchmark: it prints figures and never fails on them):
//   1. a frame at 1280 x 720 of the synthetic clip in headless Chromium (WebGL2 on SwiftShader)
//      against kx_host_raw's frame of the same clip (OpenGL on Mesa's llvmpipe): both CPU
//      rasterizers, so the figures say how the two compare here, not on a GPU;
//   2. the blob layer's CPU work per frame, read-back, detection, tracking and network tiles:
//      the same C++ (bench/blob_cpu_bench.cpp) natively and as WebAssembly in the same Chromium,
//      and the browser's read-back call (getBufferSubData) timed inside the module's frames;
//   3. the module's size, plain and gzipped.
//   node bench/web/web_bench.mjs [build dir] [frames]
// Needs the tests' node packages (npm ci in tests/web) and a build with the browser module.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const build = path.resolve(process.argv[2] || path.join(root, 'build'));
const frames = Number(process.argv[3] || 40);
const kWarmFrames = 8;  // the first frames make machine code and fill the fields' history
const W = 1280, H = 720;

process.env.KX_WEB_DIR = path.join(build, 'web');
const { openPage, inPage } = await import(path.join(root, 'tests/web/support.mjs'));

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kx-web-bench-'));

try {
    // The clip's frames, the same bytes for both.
    execFileSync(path.join(build, 'tests/kx_web_synthetic_frames'),
                 [path.join(work, 'clip.rgba'), String(W), String(H), String(frames)]);

    // Native: the whole render, and a render of the warm-up frames alone: their difference is
    // the steady frames' time, without the start (context, programs) in it.
    const nativeRun = (n) => {
        const t0 = process.hrtime.bigint();
        const r = spawnSync(path.join(build, 'tools/kx_host_raw'),
                            ['render', path.join(build, 'KelvoNexara.so'), path.join(work, 'clip.rgba'),
                             '--input-size', `${W}x${H}`, '--frames', String(n), '-o', '/dev/null', '-y',
                             '--no-progress'], { encoding: 'utf8' });
        if (r.status !== 0) throw new Error(r.stderr);
        return Number(process.hrtime.bigint() - t0) / 1e6;
    };
    const nativeShort = median([nativeRun(kWarmFrames), nativeRun(kWarmFrames), nativeRun(kWarmFrames)]);
    const nativeLong = median([nativeRun(frames), nativeRun(frames), nativeRun(frames)]);
    const nativeFrameMs = (nativeLong - nativeShort) / (frames - kWarmFrames);

    const page = await openPage(work);
    const browser = await inPage(page.page, async (nexara, clips, a) => {
        // The module's read-back calls, timed where they happen.
        const reads = [];
        const proto = WebGL2RenderingContext.prototype;
        const getBufferSubData = proto.getBufferSubData;
        proto.getBufferSubData = function (...args) {
            const t = performance.now();
            const r = getBufferSubData.apply(this, args);
            if (args[0] === this.PIXEL_PACK_BUFFER) reads.push(performance.now() - t);
            return r;
        };
        const input = new Uint8Array(await (await fetch('/work/clip.rgba')).arrayBuffer());
        const canvas = document.createElement('canvas');
        canvas.width = a.W;
        canvas.height = a.H;
        const fx = await nexara.create(canvas);
        const gl = canvas.getContext('webgl2');
        const px = new Uint8Array(4);
        const frameMs = [], processMs = [];
        const bytes = a.W * a.H * 4;
        for (let f = 0; f < a.frames; ++f) {
            const picture = new ImageData(new Uint8ClampedArray(input.buffer, f * bytes, bytes), a.W, a.H);
            const t0 = performance.now();
            fx.process(picture, (f / 30) * 1000);
            const t1 = performance.now();
            gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);  // waits for the frame
            const t2 = performance.now();
            if (f >= a.warm) {
                frameMs.push(t2 - t0);
                processMs.push(t1 - t0);
            }
            await new Promise((r) => setTimeout(r, 0));
        }
        fx.destroy();
        // The blob layer's CPU work as WebAssembly, in this page.
        const out = [];
        const createBench = (await import('/bench/kx_bench_blob_cpu.mjs')).default;
        const bench = await createBench({ print: (line) => out.push(line) });
        // A first, untimed run: the link step inlines each part into main, and V8 runs a wasm
        // function on its baseline compiler (Liftoff, about half the speed) until it has optimised
        // it, taking the optimised code only at the function's next call. A page's frame calls
        // the parts anew each frame, so it runs optimised code within its first frames; here the
        // timed run is that next call.
        bench.callMain(['5']);
        out.length = 0;
        bench.callMain(['31']);
        const med = (v) => [...v].sort((x, y) => x - y)[Math.floor(v.length / 2)];
        return { frameMs: med(frameMs), processMs: med(processMs), readMs: med(reads.slice(a.warm)),
                 cpu: JSON.parse(out.join('')) };
    }, { W, H, frames, warm: kWarmFrames });
    await page.close();

    const native = JSON.parse(execFileSync(path.join(build, 'bench/kx_bench_blob_cpu'), ['31'],
                                           { encoding: 'utf8' }));
    const wasm = browser.cpu;
    const wasmFile = fs.readFileSync(path.join(build, 'web/kelvo_nexara_wasm.wasm'));
    const loader = fs.readFileSync(path.join(build, 'web/kelvo_nexara_wasm.mjs'));
    const gz = (b) => zlib.gzipSync(b, { level: 9 }).length;
    const row = (name, n, w) => console.log(`  ${name.padEnd(34)} ${n.toFixed(2).padStart(9)} ${w.toFixed(2).padStart(9)} ${(w / n).toFixed(2).padStart(7)}`);

    console.log(`A frame at ${W}x${H}, the synthetic clip, ${frames - kWarmFrames} steady frames (median):`);
    console.log(`  kx_host_raw (OpenGL 4.5 on llvmpipe)   ${nativeFrameMs.toFixed(1)} ms a frame`);
    console.log(`  Chromium (WebGL2 on SwiftShader)       ${browser.frameMs.toFixed(1)} ms a frame ` +
                `(of it ${browser.processMs.toFixed(1)} ms in process(), the page's thread)`);
    console.log(`  browser / native                       ${(browser.frameMs / nativeFrameMs).toFixed(2)}`);
    console.log('The blob layer\'s CPU work per frame, microseconds (median of 31 batches of 200 frames):');
    console.log('                                       native      wasm   ratio');
    row('read-back (copy; getBufferSubData)', native.copy_us, browser.readMs * 1000);
    row('  the same copy in wasm memory', native.copy_us, wasm.copy_us);
    row('detection', native.detect_us, wasm.detect_us);
    row('tracking', native.track_us, wasm.track_us);
    row('network tiles (16 blobs, 1280x720)', native.tiles_us, wasm.tiles_us);
    const nativeTotal = native.copy_us + native.detect_us + native.track_us + native.tiles_us;
    const wasmTotal = browser.readMs * 1000 + wasm.detect_us + wasm.track_us + wasm.tiles_us;
    row('all four', nativeTotal, wasmTotal);
    console.log(native.digest === wasm.digest
        ? `The blob layer's results: the same in both (digest ${native.digest})`
        : `The blob layer's results DIFFER: native digest ${native.digest}, wasm ${wasm.digest}`);
    console.log(`The module: kelvo_nexara_wasm.wasm ${wasmFile.length} bytes (${gz(wasmFile)} gzipped), ` +
                `its loader kelvo_nexara_wasm.mjs ${loader.length} (${gz(loader)} gzipped)`);
} finally {
    fs.rmSync(work, { recursive: true, force: true });
}
