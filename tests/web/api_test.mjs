// The browser module's API in headless Chromium: the parameter table from the plug-in itself,
// parameters by name, display name and label and their refusals (in kx_host's words), every
// kind of picture source, the frame record, resize, destroy with no GL object left, two effects
// on one page, and a lost WebGL context given back.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { after, afterEach, before, describe, it } from 'node:test';

import { glErrors, inPage, kxHostJson, openPage, setting } from './support.mjs';

let page;

before(async () => {
    page = await openPage();
    await page.page.evaluate(async () => (await import('/pages/gl_count.mjs')).install());
});

after(async () => {
    if (page) await page.close();
});

// Whatever a case did, the browser refused no WebGL call of the module's.
afterEach(() => {
    assert.deepEqual(glErrors(page.messages), [], 'WebGL calls the browser refused');
});

// The README's parameter table: name -> { group, displayName, text }.
function readmeTable() {
    const rows = {};
    let inTable = false;
    for (const line of fs.readFileSync(setting('KX_README'), 'utf8').split('\n')) {
        if (line.startsWith('| Group | Parameter |')) {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (!line.startsWith('|')) break;
        if (line.startsWith('|---')) continue;
        const cells = line.split(' | ').map((c) => c.replace(/^\| ?| ?\|$/g, ''));
        rows[cells[1].replaceAll(' ', '_')] = { group: cells[0], displayName: cells[1], text: cells[4] };
    }
    return rows;
}

describe('parameters', () => {
    it('params() is the plug-in\'s own table: names, groups, ranges, defaults, labels, help', async () => {
        const params = await inPage(page.page, async (nexara) => {
            const canvas = document.createElement('canvas');
            canvas.width = 32;
            canvas.height = 18;
            const fx = await nexara.create(canvas);
            const list = fx.params();
            fx.destroy();
            return list;
        });
        const native = kxHostJson().parameters;
        const readme = readmeTable();
        assert.equal(params.length, 24);
        assert.equal(params.length, native.length);
        params.forEach((p, i) => {
            const n = native[i];
            assert.equal(p.index, i);
            assert.equal(p.name, n.name);
            assert.equal(p.displayName, n.displayName);
            assert.equal(p.type, n.kind);
            assert.equal(p.default, n.default, p.name);
            assert.equal(p.min, n.min, p.name);
            assert.equal(p.max, n.max, p.name);
            assert.deepEqual(p.labels, (n.options || []).map((o) => o.label), p.name);
            assert.equal(p.group, readme[p.name].group, p.name);
            assert.equal(p.help, readme[p.name].text, p.name);
        });
    });

    // What kx_host_raw says, after its "kx_host: " prefix, when given the same value.
    function nativeRefusal(name, value) {
        const r = spawnSync(setting('KX_HOST_RAW'),
                            ['render', setting('KX_PLUGIN'), '--synthetic', '--frames', '1',
                             '--size', '32x18', '--param', `${name}=${value}`, '-o', '/dev/null',
                             '-y', '--no-progress'],
                            { encoding: 'utf8' });
        assert.equal(r.status, 2, `kx_host_raw takes ${name}=${value}`);
        return r.stderr.trim().replace(/^kx_host: /, '');
    }

    it('setParam refuses what the plug-in refuses, in the words kx_host uses', async () => {
        const refused = [
            ['Glow', '3'],                // above its range
            ['Glow', '-0.5'],             // below it
            ['Glow', 'lots'],             // not a number
            ['Material', 'Plasma'],       // not one of the labels
            ['Material', '12'],           // an index past the labels
            ['No_Such_Parameter', '1'],   // no such name
            ['Threshold', ''],            // nothing
        ];
        const answers = await inPage(page.page, async (nexara, clips, cases) => {
            const canvas = document.createElement('canvas');
            canvas.width = 32;
            canvas.height = 18;
            const fx = await nexara.create(canvas);
            const out = cases.map(([name, value]) => fx.setParam(name, value));
            fx.destroy();
            return out;
        }, refused);
        refused.forEach(([name, value], i) => {
            assert.ok(answers[i], `${name}=${value} was taken`);
            assert.equal(answers[i], nativeRefusal(name, value), `${name}=${value}`);
        });
    });

    it('names, display names and labels in any case reach the effect; a refusal keeps the value', async () => {
        // A still picture with one bright square: the motion field finds nothing in it, the
        // brightness finds the square. "Mix" 0 gives the input back unchanged.
        const result = await inPage(page.page, async (nexara) => {
            const W = 160, H = 90;
            const picture = new ImageData(W, H);
            for (let y = 0; y < H; ++y) {
                for (let x = 0; x < W; ++x) {
                    const i = 4 * (y * W + x);
                    const inSquare = x >= 100 && x < 130 && y >= 20 && y < 50;
                    picture.data.set(inSquare ? [250, 240, 230, 255] : [20, 30, 40, 255], i);
                }
            }
            async function run(params, frames) {
                const canvas = document.createElement('canvas');
                canvas.width = W;
                canvas.height = H;
                const fx = await nexara.create(canvas);
                const refusals = params.map(([n, v]) => fx.setParam(n, v));
                let record = null;
                fx.onFrame((r) => { record = r; });
                const gl = canvas.getContext('webgl2');
                const drawn = new Uint8Array(W * H * 4);
                for (let f = 0; f < frames; ++f) {
                    fx.process(picture, f * 40);
                    gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, drawn);
                    await new Promise((r) => setTimeout(r, 0));
                }
                fx.destroy();
                // Largest difference from the input (rows bottom first in the read-back).
                let worst = 0;
                for (let y = 0; y < H; ++y)
                    for (let x = 0; x < W * 4; ++x)
                        worst = Math.max(worst, Math.abs(drawn[(H - 1 - y) * W * 4 + x] - picture.data[y * W * 4 + x]));
                return { refusals, blobs: record.blobs, worstFromInput: worst };
            }
            return {
                motion: await run([], 8),
                bright: await run([['blob source', 'bright'], ['THRESHOLD', 0.5]], 8),
                mix0: await run([['Mix', 0], ['Mix', 2]], 3),
                mixByDisplayName: await run([['mix', '0']], 3),
            };
        });
        assert.deepEqual(result.motion.blobs, [], 'the motion field finds a still square');
        assert.deepEqual(result.bright.refusals, [null, null]);
        assert.equal(result.bright.blobs.length, 1, 'Blob Source "bright" finds the bright square');
        const b = result.bright.blobs[0];
        // The square's centre is at (115, 35) of 160 x 90, from the top left; a cell is 4 field
        // texels (480 wide), 4/3 of a pixel here.
        assert.ok(Math.abs(b.x_px - 115) <= 4 / 3 && Math.abs(b.y_px - 35) <= 4 / 3, `${b.x_px},${b.y_px}`);
        assert.equal(result.mix0.refusals[0], null);
        assert.match(result.mix0.refusals[1], /outside|range|between/);
        assert.ok(result.mix0.worstFromInput <= 1, `Mix 0 (after Mix 2 was refused) is the input within 1/255, not ${result.mix0.worstFromInput}`);
        assert.ok(result.mixByDisplayName.worstFromInput <= 1);
    });
});

describe('pictures', () => {
    it('every kind of source reaches the effect in GL\'s row order, premultiplied', async () => {
        const result = await inPage(page.page, async (nexara) => {
            const W = 64, H = 36;
            // Top half red, bottom half blue, a green mark at the top left; half transparent in
            // the right third (straight colour, as images hold it).
            const straight = new ImageData(W, H);
            for (let y = 0; y < H; ++y)
                for (let x = 0; x < W; ++x) {
                    const c = x < 8 && y < 8 ? [0, 255, 0] : y < H / 2 ? [220, 40, 30] : [20, 50, 230];
                    straight.data.set([...c, x >= 2 * W / 3 ? 128 : 255], 4 * (y * W + x));
                }
            // What an FFGL effect takes: premultiplied, rows bottom first.
            const expected = new Uint8Array(W * H * 4);
            for (let y = 0; y < H; ++y)
                for (let x = 0; x < W; ++x) {
                    const s = 4 * (y * W + x), d = 4 * ((H - 1 - y) * W + x);
                    const a = straight.data[s + 3];
                    for (let c = 0; c < 3; ++c) expected[d + c] = Math.round(straight.data[s + c] * a / 255);
                    expected[d + 3] = a;
                }
            const opaque = new ImageData(new Uint8ClampedArray(straight.data), W, H);
            for (let i = 3; i < opaque.data.length; i += 4) opaque.data[i] = 255;
            const opaqueExpected = new Uint8Array(expected);
            for (let y = 0; y < H; ++y)
                for (let x = 0; x < W; ++x) {
                    const s = 4 * (y * W + x), d = 4 * ((H - 1 - y) * W + x);
                    for (let c = 0; c < 4; ++c) opaqueExpected[d + c] = opaque.data[s + c];
                }
            const source2d = document.createElement('canvas');
            source2d.width = W;
            source2d.height = H;
            source2d.getContext('2d').putImageData(opaque, 0, 0);
            const sources = {
                ImageData: [straight, expected],
                'ImageData, opaque': [opaque, opaqueExpected],
                HTMLCanvasElement: [source2d, opaqueExpected],
                ImageBitmap: [await createImageBitmap(straight), expected],
                VideoFrame: [new VideoFrame(source2d, { timestamp: 0 }), opaqueExpected],
            };
            const out = {};
            for (const [name, [source, want]] of Object.entries(sources)) {
                const canvas = document.createElement('canvas');
                canvas.width = W;
                canvas.height = H;
                const fx = await nexara.create(canvas);
                fx.setParam('Mix', 0);
                const drew = fx.process(source, 0);
                const gl = canvas.getContext('webgl2');
                const drawn = new Uint8Array(W * H * 4);
                gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, drawn);
                fx.destroy();
                let worst = 0;
                for (let i = 0; i < drawn.length; ++i) worst = Math.max(worst, Math.abs(drawn[i] - want[i]));
                out[name] = { drew, worst, corner: Array.from(drawn.subarray(4 * (H - 1) * W, 4 * (H - 1) * W + 4)) };
            }
            return out;
        });
        for (const [name, r] of Object.entries(result)) {
            assert.ok(r.drew, name);
            // The top left mark is green: the picture is not upside down.
            assert.deepEqual(r.corner.slice(1, 2), [255], `${name}: top left ${r.corner}`);
            assert.ok(r.worst <= 1, `${name}: ${r.worst} from the premultiplied input`);
        }
    });
});

describe('frames', () => {
    it('the record of a frame: the JSON lines\' fields, top left origin, pixels and seconds', async () => {
        const records = await inPage(page.page, async (nexara) => {
            const W = 160, H = 90;
            const canvas = document.createElement('canvas');
            canvas.width = W;
            canvas.height = H;
            const fx = await nexara.create(canvas);
            fx.setParam('Blob_Source', 'Bright');
            const records = [];
            fx.onFrame((r) => records.push(r));
            // A bright square moving right by 2 px a frame for 12 frames, then gone.
            for (let f = 0; f < 40; ++f) {
                const picture = new ImageData(W, H);
                for (let i = 0; i < W * H; ++i) picture.data.set([10, 10, 10, 255], 4 * i);
                if (f < 12)
                    for (let y = 50; y < 70; ++y)
                        for (let x = 20 + 2 * f; x < 40 + 2 * f; ++x) picture.data.set([255, 255, 255, 255], 4 * (y * W + x));
                fx.process(picture, 1000 + f * 50);
                await new Promise((r) => setTimeout(r, 0));
            }
            fx.destroy();
            return records;
        });
        assert.equal(records.length, 40);
        const keys = ['frame', 'time', 'detections_frame', 'lag', 'width', 'height', 'blobs', 'enter', 'leave'];
        const blobKeys = ['id', 'session', 'x', 'y', 'w', 'h', 'x_px', 'y_px', 'w_px', 'h_px', 'area',
                          'alpha', 'age', 'vx', 'vy', 'vx_px', 'vy_px', 'ax', 'ay', 'ax_px', 'ay_px'];
        records.forEach((r, f) => {
            assert.deepEqual(Object.keys(r), keys);
            assert.equal(r.frame, f);
            assert.ok(Math.abs(r.time - f * 0.05) < 1e-12, `the page's time in seconds since the first frame: ${r.time}`);
            assert.equal(r.width, 160);
            assert.equal(r.height, 90);
            for (const b of r.blobs) {
                assert.deepEqual(Object.keys(b), blobKeys);
                assert.ok(Math.abs(b.x_px - b.x * 160) < 1e-3 && Math.abs(b.y_px - b.y * 90) < 1e-3);
            }
        });
        const entered = records.findIndex((r) => r.enter.length > 0);
        assert.ok(entered > 0 && entered <= 3, `entered at frame ${entered}`);
        assert.deepEqual(records[entered].enter, [1]);
        const mid = records[8].blobs[0];
        assert.equal(mid.id, 1);
        // Centre: rows 50..69 from the top (y = 60 px), moving right at 2 px per 50 ms.
        assert.ok(Math.abs(mid.y_px - 60) <= 4 / 3, `y ${mid.y_px}`);
        assert.ok(mid.vx_px > 10 && mid.vx_px < 60, `vx ${mid.vx_px} px/s`);
        assert.ok(Math.abs(mid.vy_px) < 5, `vy ${mid.vy_px} px/s`);
        assert.ok(mid.age > 0.2 && mid.age < 0.5, `age ${mid.age} s`);
        const left = records.findIndex((r) => r.leave.includes(1));
        assert.ok(left > 12, `left at frame ${left}`);
        assert.equal(records[left].blobs.length, 0);
        assert.equal(records[left - 1].blobs[0].id, 1);
        assert.ok(records[left - 1].blobs[0].alpha < 0.1, 'a lost blob fades out before it leaves');
    });

    it('resize: the canvas, the output and the record at the new size; sizes it cannot take refused', async () => {
        const r = await inPage(page.page, async (nexara) => {
            const canvas = document.createElement('canvas');
            canvas.width = 160;
            canvas.height = 90;
            const fx = await nexara.create(canvas, { preserveDrawingBuffer: true });
            fx.setParam('Blob_Source', 'Bright');
            const records = [];
            fx.onFrame((rec) => records.push(rec));
            const frameAt = (W, H) => {
                const picture = new ImageData(W, H);
                for (let y = 0; y < H; ++y)
                    for (let x = 0; x < W; ++x) {
                        const inSquare = x >= W / 2 && x < W / 2 + W / 8 && y >= H / 4 && y < H / 4 + H / 4;
                        picture.data.set(inSquare ? [255, 255, 255, 255] : [60, 60, 60, 255], 4 * (y * W + x));
                    }
                return picture;
            };
            for (let f = 0; f < 6; ++f) {
                fx.process(frameAt(160, 90), f * 33);
                await new Promise((res) => setTimeout(res, 0));
            }
            const before = records.at(-1);
            const refusals = [fx.resize(0, 10), fx.resize(1 << 20, 10)];
            const sizeAfterRefusals = [canvas.width, canvas.height];
            const resized = fx.resize(320, 180);
            for (let f = 6; f < 14; ++f) {
                fx.process(frameAt(320, 180), f * 33);
                await new Promise((res) => setTimeout(res, 0));
            }
            const gl = canvas.getContext('webgl2');
            const corners = [[0, 0], [319, 0], [0, 179], [319, 179]].map(([x, y]) => {
                const px = new Uint8Array(4);
                gl.readPixels(x, y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
                return Array.from(px);
            });
            fx.destroy();
            return { before, after: records.at(-1), refusals, sizeAfterRefusals, resized,
                     size: [canvas.width, canvas.height, fx.width, fx.height], corners };
        });
        assert.equal(r.refusals[0], 'resize() needs a width and a height of at least 1');
        assert.ok(r.refusals[1], 'a size past the texture limit is refused');
        assert.equal(r.resized, null);
        assert.deepEqual(r.size, [320, 180, 320, 180]);
        assert.equal(r.before.width, 160);
        assert.equal(r.after.width, 320);
        assert.equal(r.after.height, 180);
        assert.equal(r.after.blobs.length, 1);
        const [b0, b1] = [r.before.blobs[0], r.after.blobs[0]];
        assert.ok(Math.abs(b1.x - b0.x) < 0.02 && Math.abs(b1.y - b0.y) < 0.02, 'the same place in the picture');
        assert.ok(Math.abs(b1.x_px - 2 * b0.x_px) < 6, `${b1.x_px} px at twice ${b0.x_px}`);
        // The dimmed grey reaches all four corners of the new size (alpha 255, grey above 0).
        for (const c of r.corners) assert.ok(c[3] === 255 && c[0] > 0, `corner ${c}`);
    });
});

describe('lifetime', () => {
    it('destroy leaves no GL object; two effects on a page keep to their own contexts', async () => {
        const r = await inPage(page.page, async (nexara) => {
            const count = await import('/pages/gl_count.mjs');
            const W = 96, H = 54;
            const frames = [];
            for (let f = 0; f < 6; ++f) {
                const picture = new ImageData(W, H);
                for (let y = 0; y < H; ++y)
                    for (let x = 0; x < W; ++x) {
                        const inSquare = x >= 10 + 6 * f && x < 30 + 6 * f && y >= 15 && y < 35;
                        picture.data.set(inSquare ? [250, 250, 250, 255] : [30, 20, 10, 255], 4 * (y * W + x));
                    }
                frames.push(picture);
            }
            const make = async () => {
                const canvas = document.createElement('canvas');
                canvas.width = W;
                canvas.height = H;
                const fx = await nexara.create(canvas);
                return { fx, gl: canvas.getContext('webgl2') };
            };
            const read = ({ gl }) => {
                const px = new Uint8Array(W * H * 4);
                gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
                return px;
            };
            const before = count.alive();
            const a = await make(), b = await make();
            const during = count.alive();
            const bFrames = [];
            for (let f = 0; f < 6; ++f) {
                if (f < 3) a.fx.process(frames[f], f * 33);
                if (f === 3) a.fx.destroy();  // one effect goes while the other draws on
                b.fx.process(frames[f], f * 33);
                bFrames.push(read(b));
                await new Promise((res) => setTimeout(res, 0));
            }
            const afterA = { drew: a.fx.process(frames[0], 500), error: a.fx.lastError,
                             refusal: a.fx.setParam('Glow', 1) };
            b.fx.destroy();
            const after = count.alive();
            // The same frames on an effect alone: the same picture, bit for bit.
            const c = await make();
            let same = true;
            for (let f = 0; f < 6; ++f) {
                c.fx.process(frames[f], f * 33);
                const px = read(c);
                same = same && px.every((v, i) => v === bFrames[f][i]);
                await new Promise((res) => setTimeout(res, 0));
            }
            c.fx.destroy();
            return { before, during, after, afterC: count.alive(), afterA, same };
        });
        assert.deepEqual(r.before, {});
        assert.ok(r.during.Texture > 0 && r.during.Program > 0 && r.during.Framebuffer > 0, JSON.stringify(r.during));
        assert.deepEqual(r.after, {}, 'GL objects left after destroy');
        assert.deepEqual(r.afterC, {});
        assert.deepEqual(r.afterA, { drew: false, error: 'the effect was destroyed', refusal: 'the effect was destroyed' });
        assert.ok(r.same, 'an effect beside another (and the other destroyed) draws what it draws alone');
    });

    it('a lost context is survived: nothing drawn while lost, the effect made again on restore', async () => {
        const r = await inPage(page.page, async (nexara) => {
            const count = await import('/pages/gl_count.mjs');
            const W = 96, H = 54;
            const frame = (f) => {
                const picture = new ImageData(W, H);
                for (let y = 0; y < H; ++y)
                    for (let x = 0; x < W; ++x) {
                        const inSquare = x >= 10 + 5 * f && x < 30 + 5 * f && y >= 15 && y < 35;
                        picture.data.set(inSquare ? [250, 250, 250, 255] : [30, 20, 10, 255], 4 * (y * W + x));
                    }
                return picture;
            };
            const make = async () => {
                const canvas = document.createElement('canvas');
                canvas.width = W;
                canvas.height = H;
                const fx = await nexara.create(canvas);
                fx.setParam('Glow', 2);
                fx.setParam('Dim', 0.3);
                return { fx, canvas, gl: canvas.getContext('webgl2') };
            };
            const read = ({ gl }) => {
                const px = new Uint8Array(W * H * 4);
                gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, px);
                return px;
            };
            const tick = () => new Promise((res) => setTimeout(res, 0));
            const e = await make();
            for (let f = 0; f < 3; ++f) {
                e.fx.process(frame(f), f * 33);
                await tick();
            }
            const lose = e.gl.getExtension('WEBGL_lose_context');
            const lost = new Promise((res) => e.canvas.addEventListener('webglcontextlost', res, { once: true }));
            lose.loseContext();
            await lost;
            await tick();  // a restore is allowed once the lost event has been dispatched
            const whileLost = { drew: e.fx.process(frame(3), 99), error: e.fx.lastError };
            // The objects of the lost context are gone with it, never deleted: what is alive now
            // stays counted, and everything made from the restore on must be released.
            const ofTheLostContext = count.alive();
            const restored = new Promise((res) => e.canvas.addEventListener('webglcontextrestored', res, { once: true }));
            lose.restoreContext();
            await restored;
            // Built again between the page's tasks: until it draws, a frame shows the picture as
            // it comes (rows bottom first in the canvas) and gives no record. The build ends by
            // itself or in a frame's part of it, and that frame draws the effect.
            const records = [];
            e.fx.onFrame((record) => records.push(record));
            const whileBuilding = { frames: 0, drew: true, asItCame: true };
            let f = 4, firstDrawn = null;
            for (;;) {
                const picture = frame(f);
                if (!e.fx.process(picture, f * 33)) {
                    whileBuilding.drew = e.fx.lastError;
                    break;
                }
                const px = read(e);
                if (records.length) {
                    firstDrawn = px;
                    break;
                }
                for (let y = 0; y < H && whileBuilding.asItCame; ++y) {
                    const row = picture.data.subarray(4 * W * (H - 1 - y), 4 * W * (H - y));
                    whileBuilding.asItCame = row.every((v, i) => v === px[4 * W * y + i]);
                }
                ++whileBuilding.frames;
                ++f;
                await tick();
            }
            // From the first frame it draws, the picture is what a new effect with the same
            // parameters draws of the same frames, counted from its frame 0.
            const fresh = await make();
            fresh.fx.process(frame(f), f * 33);
            let same = firstDrawn !== null && read(fresh).every((v, i) => v === firstDrawn[i]);
            let drew = true;
            for (const last = ++f + 4; f < last; ++f) {
                drew = e.fx.process(frame(f), f * 33) && drew;
                fresh.fx.process(frame(f), f * 33);
                const a = read(e), b = read(fresh);
                same = same && a.every((v, i) => v === b[i]);
                await tick();
            }
            fresh.fx.destroy();
            e.fx.destroy();
            return { whileLost, whileBuilding, recorded: records.map((x) => [x.frame, x.time]), drew,
                     same, ofTheLostContext, left: count.alive() };
        });
        assert.deepEqual(r.whileLost, {
            drew: false,
            error: 'the WebGL context is lost; the effect starts again when the browser restores it',
        });
        assert.ok(r.drew, 'drawing again after the restore');
        // A rebuild of the effect's 100 programs and their first draws takes many of the build's
        // 10 ms parts on a CPU renderer, so frames meet it.
        assert.deepEqual({ ...r.whileBuilding, frames: r.whileBuilding.frames > 0 },
                         { frames: true, drew: true, asItCame: true },
                         JSON.stringify(r.whileBuilding));
        // A record for each frame drawn from the first, which is frame 0 at time 0.
        assert.deepEqual(r.recorded.map(([frame]) => frame), [0, 1, 2, 3, 4]);
        assert.equal(r.recorded[0][1], 0);
        assert.ok(r.same, 'after the restore, the picture of a new effect with the same parameters');
        assert.ok(r.ofTheLostContext.Program > 0);
        assert.deepEqual(r.left, r.ofTheLostContext, 'GL objects made after the restore left alive');
    });
});

describe('start', () => {
    // The page's thread is never held for the whole build: create() builds the programs a part
    // at a time, the page's own tasks running between the parts, and resolves when the effect
    // draws, so that the first frame processed is its frame 0. In a fresh browser (Chromium's
    // program cache empty, as on a first visit), whose build of 100 programs and their first
    // draws on a CPU renderer is many times the 10 ms of a part.
    it('create() builds between the page\'s tasks and resolves when the effect draws', async () => {
        const fresh = await openPage();
        try {
            const r = await inPage(fresh.page, async (nexara) => {
                // The page's own task, queued again each time it runs, as a page's work is.
                let turn = 0, counting = true;
                const channel = new MessageChannel();
                channel.port1.onmessage = () => {
                    ++turn;
                    if (counting) channel.port2.postMessage(null);
                };
                // The page's task in which each compile, link and draw of the build is called.
                const proto = WebGL2RenderingContext.prototype;
                const names = ['compileShader', 'linkProgram', 'drawArrays', 'drawElements'];
                const original = Object.fromEntries(names.map((n) => [n, proto[n]]));
                const turns = [];
                for (const n of names)
                    proto[n] = function (...args) {
                        turns.push(turn);
                        return original[n].apply(this, args);
                    };
                const canvas = document.createElement('canvas');
                canvas.width = 96;
                canvas.height = 54;
                channel.port2.postMessage(null);
                let fx;
                try {
                    fx = await nexara.create(canvas);
                } finally {
                    counting = false;
                    Object.assign(proto, original);
                }
                const drawingAtOnce = fx.drawing;
                const records = [];
                fx.onFrame((record) => records.push(record));
                const picture = new ImageData(96, 54);
                picture.data.fill(200);
                const drew = fx.process(picture, 5000);
                fx.destroy();
                return { calls: turns.length, tasks: new Set(turns).size, drawingAtOnce, drew,
                         first: records.map((x) => [x.frame, x.time]) };
            });
            assert.ok(r.calls > 100, `${r.calls} compiles, links and draws`);
            assert.ok(r.tasks > 1, `the build ran in ${r.tasks} of the page's turns`);
            assert.deepEqual({ drawingAtOnce: r.drawingAtOnce, drew: r.drew, first: r.first },
                             { drawingAtOnce: true, drew: true, first: [[0, 0]] });
            assert.deepEqual(glErrors(fresh.messages), []);
        } finally {
            await fresh.close();
        }
    });
});
