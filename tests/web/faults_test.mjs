// The faults a page must survive, in headless Chromium: a browser without WebGL2 or without float
// render targets gets one clear message from create() and nothing drawn, and so does a browser
// that does not build one of the effect's programs (nothing left on its context); a video that
// has no frame yet draws nothing and says nothing, and one that plays is drawn; what is not a
// picture is refused in words; a page's frame callback that throws does not stop the frame. No
// exception of the module's reaches the page in any of them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { glErrors, inPage, openPage, workDir } from './support.mjs';

let work;

before(() => {
    work = workDir('faults');
    // A short clip the browser plays: VP8 in WebM, which every Chromium build decodes.
    execFileSync('ffmpeg', ['-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
                            'testsrc=size=96x54:rate=10', '-t', '2', '-c:v', 'libvpx', '-b:v', '1M',
                            '-pix_fmt', 'yuv420p', path.join(work, 'clip.webm')]);
});

after(() => {
    if (work) fs.rmSync(work, { recursive: true, force: true });
});

// A fresh page for each case: the ones that break WebGL must not leak into the others.
async function withPage(fn) {
    const page = await openPage(work);
    const errors = [];
    page.page.on('pageerror', (e) => errors.push(e.message));
    try {
        await page.page.evaluate(async () => (await import('/pages/gl_count.mjs')).install());
        const result = await fn(page.page);
        // The browser refused no WebGL call of the module's, even where it refused the effect.
        errors.push(...glErrors(page.messages));
        return { result, errors };
    } finally {
        await page.close();
    }
}

describe('a browser that cannot run the effect', () => {
    const cases = [
        ['without WebGL2', 'webgl2', null, 'no-webgl2',
         'this browser gives the canvas no WebGL2 context, which Kelvo Nexara needs'],
        ['without float render targets', null, 'EXT_color_buffer_float', 'no-float-targets',
         'this browser\'s WebGL2 cannot render into float textures (EXT_color_buffer_float missing), ' +
         'which Kelvo Nexara\'s analysis fields need'],
        ['without filtering of float textures', null, 'OES_texture_float_linear', 'no-float-targets',
         'this browser\'s WebGL2 cannot render into float textures (OES_texture_float_linear missing), ' +
         'which Kelvo Nexara\'s analysis fields need'],
    ];
    for (const [name, refusedContext, refusedExtension, reason, message] of cases) {
        it(`${name}: create() rejects with one clear message and nothing is drawn`, async () => {
            const { result, errors } = await withPage((page) => inPage(page, async (nexara, clips, a) => {
                const count = await import('/pages/gl_count.mjs');
                // What such a browser answers.
                if (a.refusedContext) {
                    const getContext = HTMLCanvasElement.prototype.getContext;
                    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
                        return kind === a.refusedContext ? null : getContext.call(this, kind, ...rest);
                    };
                }
                if (a.refusedExtension) {
                    const getExtension = WebGL2RenderingContext.prototype.getExtension;
                    WebGL2RenderingContext.prototype.getExtension = function (ext) {
                        return ext === a.refusedExtension ? null : getExtension.call(this, ext);
                    };
                }
                const canvas = document.createElement('canvas');
                canvas.width = 64;
                canvas.height = 36;
                let outcome;
                try {
                    await nexara.create(canvas);
                    outcome = { created: true };
                } catch (e) {
                    outcome = { isNexaraError: e instanceof nexara.NexaraError, name: e.name,
                                reason: e.reason, message: e.message };
                }
                // Nothing drawn: the canvas has no picture (a 2D look at it finds it empty).
                const look = document.createElement('canvas');
                look.width = 64;
                look.height = 36;
                const c2d = look.getContext('2d');
                c2d.drawImage(canvas, 0, 0);
                const pixels = c2d.getImageData(0, 0, 64, 36).data;
                outcome.drawn = pixels.some((v) => v !== 0);
                outcome.alive = count.alive();
                return outcome;
            }, { refusedContext, refusedExtension }));
            assert.deepEqual(result, { isNexaraError: true, name: 'NexaraError', reason, message,
                                       drawn: false, alive: {} });
            assert.deepEqual(errors, []);
        });
    }
});

describe('a program the browser does not build', () => {
    // A compile the browser refuses (a driver's limit, a bug of its compiler): here the physics
    // field's, among the programs built in the parts after INSTANTIATE_GL's (where it lands in
    // INSTANTIATE_GL's own part, that call fails instead, with its own words).
    it('create() rejects with one clear message, nothing drawn and no GL object left', async () => {
        const { result, errors } = await withPage((page) => inPage(page, async (nexara) => {
            const count = await import('/pages/gl_count.mjs');
            const proto = WebGL2RenderingContext.prototype;
            const sources = new WeakMap();
            const shaderSource = proto.shaderSource, getShaderParameter = proto.getShaderParameter;
            proto.shaderSource = function (shader, text) {
                sources.set(shader, text);
                return shaderSource.call(this, shader, text);
            };
            proto.getShaderParameter = function (shader, name) {
                if (name === this.COMPILE_STATUS &&
                    (sources.get(shader) || '').includes('uniform sampler2D physVTex'))
                    return false;
                return getShaderParameter.call(this, shader, name);
            };
            const canvas = document.createElement('canvas');
            canvas.width = 64;
            canvas.height = 36;
            let outcome;
            try {
                await nexara.create(canvas);
                outcome = { created: true };
            } catch (e) {
                outcome = { isNexaraError: e instanceof nexara.NexaraError, reason: e.reason,
                            message: e.message };
            }
            const look = document.createElement('canvas');
            look.width = 64;
            look.height = 36;
            const c2d = look.getContext('2d');
            c2d.drawImage(canvas, 0, 0);
            outcome.drawn = c2d.getImageData(0, 0, 64, 36).data.some((v) => v !== 0);
            outcome.alive = count.alive();
            return outcome;
        }));
        assert.match(result.message || '', new RegExp(
            '^Kelvo Nexara could not start on this canvas: (the effect\'s programs did not build ' +
            '\\(their log is in the console\\)|INSTANTIATE_GL failed at 64x36)'), result.message);
        assert.deepEqual({ ...result, message: undefined },
                         { isNexaraError: true, reason: 'effect', message: undefined, drawn: false,
                           alive: {} });
        assert.deepEqual(errors, []);
    });
});

describe('pictures a page hands over', () => {
    it('a video without a frame draws nothing and says nothing; a playing one is drawn', async () => {
        const { result, errors } = await withPage((page) => inPage(page, async (nexara) => {
            const W = 96, H = 54;
            const canvas = document.createElement('canvas');
            canvas.width = W;
            canvas.height = H;
            const fx = await nexara.create(canvas, { preserveDrawingBuffer: true });
            fx.setParam('Mix', 0);  // the input as it came in
            const gl = canvas.getContext('webgl2');
            const read = () => {
                const px = new Uint8Array(W * H * 4);
                gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
                return px;
            };
            const grey = new ImageData(W, H);
            grey.data.fill(90);
            fx.process(grey, 0);
            const before = read();
            const video = document.createElement('video');
            video.muted = true;
            const empty = { drew: fx.process(video, 40), error: fx.lastError };
            video.src = '/work/clip.webm';
            const stillLoading = { drew: fx.process(video, 80), error: fx.lastError };
            const unchanged = read().every((v, i) => v === before[i]);
            await new Promise((res, rej) => {
                video.addEventListener('loadeddata', res, { once: true });
                video.addEventListener('error', () => rej(new Error('the clip did not load')), { once: true });
            });
            // 'loadeddata' can come before the decoded frame reaches the paths that paint it: on
            // a busy machine Chromium's 2D canvas and texture uploads then still see no frame
            // for a moment. Wait until the 2D canvas shows it (what the browser decodes of that
            // frame, rows top first), then hand the video over.
            const look = document.createElement('canvas');
            look.width = W;
            look.height = H;
            const c2d = look.getContext('2d', { willReadFrequently: true });
            let want;
            for (const deadline = performance.now() + 20000; ;) {
                c2d.clearRect(0, 0, W, H);
                c2d.drawImage(video, 0, 0);
                want = c2d.getImageData(0, 0, W, H).data;
                if (want.some((v, i) => i % 4 === 3 && v !== 0)) break;
                if (performance.now() > deadline) throw new Error('the clip\'s frame never painted');
                await new Promise((res) => requestAnimationFrame(res));
            }
            const playing = { drew: fx.process(video, 120), error: fx.lastError };
            const got = read();
            let worst = 0;
            for (let y = 0; y < H; ++y)
                for (let x = 0; x < W * 4; ++x)
                    worst = Math.max(worst, Math.abs(got[(H - 1 - y) * W * 4 + x] - want[y * W * 4 + x]));
            fx.destroy();
            return { empty, stillLoading, unchanged, playing, worst };
        }));
        assert.deepEqual(result.empty, { drew: false, error: '' });
        assert.deepEqual(result.stillLoading, { drew: false, error: '' });
        assert.ok(result.unchanged, 'the canvas kept the frame drawn before');
        assert.deepEqual(result.playing, { drew: true, error: '' });
        // The same frame the 2D canvas shows, in GL's row order; colour conversion of the two
        // paths may round apart by a step or two.
        assert.ok(result.worst <= 3, `the video frame drawn ${result.worst} from the decoded one`);
        assert.deepEqual(errors, []);
    });

    it('what is not a picture is refused in words, and nothing throws', async () => {
        const { result, errors } = await withPage((page) => inPage(page, async (nexara) => {
            const canvas = document.createElement('canvas');
            canvas.width = 32;
            canvas.height = 18;
            const fx = await nexara.create(canvas);
            const out = [];
            for (const source of ['a string', {}, null, undefined, 42, new ImageData(4, 4)]) {
                try {
                    out.push([fx.process(source, 0), fx.lastError]);
                } catch (e) {
                    out.push(['threw', e.message]);
                }
            }
            const badTime = [fx.process(new ImageData(8, 8), NaN), fx.lastError];
            const closed = new VideoFrame(new ImageData(8, 8).data, { format: 'RGBA', codedWidth: 8,
                                                                     codedHeight: 8, timestamp: 0 });
            closed.close();
            const closedFrame = [fx.process(closed, 10), fx.lastError];
            fx.destroy();
            return { out, badTime, closedFrame };
        }));
        const refusal = 'process() takes an HTMLVideoElement, HTMLCanvasElement, ImageBitmap, VideoFrame or ImageData';
        assert.deepEqual(result.out, [[false, refusal], [false, refusal], [false, refusal], [false, refusal],
                                      [false, refusal], [true, '']]);
        assert.deepEqual(result.badTime, [false, 'process() needs a finite time in milliseconds']);
        assert.equal(result.closedFrame[0], false);
        assert.ok(result.closedFrame[1] === '' || /could not be read/.test(result.closedFrame[1]), result.closedFrame[1]);
        assert.deepEqual(errors, []);
    });

    it('a frame callback that throws is the page\'s error: the frame and the other callbacks go on', async () => {
        const { result, errors } = await withPage((page) => inPage(page, async (nexara) => {
            const canvas = document.createElement('canvas');
            canvas.width = 32;
            canvas.height = 18;
            const fx = await nexara.create(canvas);
            const seen = [];
            fx.onFrame(() => { throw new Error('the page\'s own mistake'); });
            const stop = fx.onFrame((r) => seen.push(r.frame));
            const drew = [fx.process(new ImageData(32, 18), 0), fx.process(new ImageData(32, 18), 40)];
            stop();
            drew.push(fx.process(new ImageData(32, 18), 80));
            fx.destroy();
            return { drew, seen };
        }));
        assert.deepEqual(result, { drew: [true, true, true], seen: [0, 1] });
        // Reported as the page's own error once a frame, the effect's callback kept.
        assert.deepEqual(errors, Array(3).fill('the page\'s own mistake'));
    });
});
