// The same frames through the browser module in headless Chromium as through kx_host_raw on
// this machine's desktop GL: the synthetic clip and 40 frames of the walkers clip, at the same
// host times, with five parameter sets; the canvas read back with readPixels against the raw
// render, and the blob records of every frame against the plug-in's own JSON lines.
//
// Chromium's WebGL2 runs on SwiftShader, the desktop tests on Mesa's llvmpipe: two CPU
// rasterizers that round differently (texture filtering weights, transcendental functions), so
// the pictures are compared within a tolerance measured here, case by case (below). The analysis
// fields differ by such rounding too, and a detection cell whose mean lies that close to the
// "Threshold" can fall on either side of it: a box edge then sits one cell (4 field texels, a
// 120th of the picture's width) further out, which moves a smoothed centre by at most half a
// cell. So the tracks are held to the same ids frame by frame and centres within half a cell.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { glErrors, inPage, nativeRender, openPage, readJsonLines, syntheticFrames,
         walkersFrames, workDir } from './support.mjs';

const kSets = {
    defaults: {},
    bright16: { Blob_Source: 'Bright', Max_Blobs: 16, Link_Dist: 1.5 },
    sparks: { Material: 'Sparks', Scope: 'Person', Mask_Source: 'Luma Key' },
    studio: { Studio_3D: 0.7, Volume_3D: 0.5 },
    scale50: { Render_Scale: '50%' },
};

const kClips = {
    synthetic: { width: 320, height: 180, frames: 30 },
    walkers: { width: 320, height: 240, frames: 40 },
};

// The tolerance of each case: the largest share of a frame's pixels that may differ by more
// than 2/255 in some channel, and of those by more than 64/255 (the edges of dots, outlines and
// links that sit a fraction of a pixel apart). Measured on this machine (Chromium 156,
// SwiftShader; Mesa llvmpipe), largest frame of each case, and set a little above:
//   case               beyond 2/255     beyond 64/255
//   synthetic defaults 1.41 %           0.33 %
//   synthetic bright16 0.48 %           0
//   synthetic sparks   2.02 %           0.39 %
//   synthetic studio   1.24 %           0.34 %
//   synthetic scale50  2.45 %           0.25 %
//   walkers defaults   0.17 %           0
//   walkers bright16  13.0 %            2.03 %   (its tracks differ: see kMarginalTracks)
//   walkers sparks     0.66 %           0.04 %
//   walkers studio     0.11 %           0
//   walkers scale50    0.16 %           0
// The worst single value is printed for each case; it reaches 250 or more wherever a dot's or a
// link's edge moves by a pixel, so it bounds nothing.
const kTolerance = {
    'synthetic defaults': [0.02, 0.005],
    'synthetic bright16': [0.007, 0.0005],
    'synthetic sparks': [0.03, 0.006],
    'synthetic studio': [0.018, 0.005],
    'synthetic scale50': [0.035, 0.004],
    'walkers defaults': [0.0025, 0.0005],
    'walkers bright16': [0.18, 0.03],
    'walkers sparks': [0.01, 0.001],
    'walkers studio': [0.0017, 0.0005],
    'walkers scale50': [0.0023, 0.0005],
};

// With "Bright", 16 blobs and the walkers, the 16 tracks are filled up with specks of three to
// ten cells whose cells sit at the threshold: one renderer finds a speck the other does not,
// and from then on the two number their later tracks differently. There the tracks are matched
// by position instead: every track has a partner within a cell in the same frame, except
// specks of at most this many cells, at most two a frame.
const kMarginalTracks = { 'walkers bright16': { cells: 12, perFrame: 2 } };

let page;
let work;
const nativeRecords = {};

before(async () => {
    work = workDir('frames');
    syntheticFrames(path.join(work, 'synthetic.rgba'), 320, 180, kClips.synthetic.frames);
    walkersFrames(path.join(work, 'walkers.rgba'), kClips.walkers.frames);
    for (const [clip, c] of Object.entries(kClips)) {
        for (const [set, params] of Object.entries(kSets)) {
            const name = `${clip}-${set}`;
            const args = clip === 'synthetic'
                ? ['--synthetic', '--size', `${c.width}x${c.height}`, '--frames', String(c.frames)]
                : [path.join(work, 'walkers.rgba'), '--input-size', `${c.width}x${c.height}`,
                   '--frames', String(c.frames)];
            for (const [k, v] of Object.entries(params)) args.push('--param', `${k}=${v}`);
            nativeRender([...args, '-o', path.join(work, `${name}.rgba`)],
                         path.join(work, `${name}.jsonl`));
            nativeRecords[name] = readJsonLines(path.join(work, `${name}.jsonl`));
        }
    }
    page = await openPage(work);
});

after(async () => {
    if (page) await page.close();
    if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Pairs each browser track with the nearest native one within `reach` pixels.
function matchByPosition(web, native, reach) {
    const used = new Set();
    const pairs = [], unmatched = [];
    for (const b of web) {
        let best = -1, bestD = Infinity;
        native.forEach((n, j) => {
            const d = Math.hypot(b.x_px - n.x_px, b.y_px - n.y_px);
            if (!used.has(j) && d < bestD) [best, bestD] = [j, d];
        });
        if (best >= 0 && bestD <= reach) {
            used.add(best);
            pairs.push([b, native[best]]);
        } else {
            unmatched.push(b);
        }
    }
    native.forEach((n, j) => { if (!used.has(j)) unmatched.push(n); });
    return { pairs, unmatched };
}

for (const [clip, c] of Object.entries(kClips)) {
    describe(`${clip} clip through the browser module`, () => {
        for (const [set, params] of Object.entries(kSets)) {
            const name = `${clip} ${set}`;
            it(`${set}: the picture and the tracks of every frame as kx_host_raw's`, async () => {
                const file = `${clip}-${set}`;
                const messagesBefore = page.messages.length;
                const result = await inPage(page.page, (nexara, clips, a) => clips.runClip(a), {
                    input: `/work/${clip}.rgba`, inputWidth: c.width, inputHeight: c.height,
                    width: c.width, height: c.height, frames: c.frames, fps: 30, params,
                    native: `/work/${file}.rgba`,
                });
                assert.deepEqual(result.errors, []);
                assert.deepEqual(glErrors(page.messages.slice(messagesBefore)), [],
                                 'WebGL calls the browser refused');
                assert.equal(result.perFrame.length, c.frames);

                const [shareLimit, grossLimit] = kTolerance[name];
                const shares = result.perFrame.map((f) => f.beyond / result.pixels);
                const gross = result.perFrame.map((f) => f.gross / result.pixels);
                const worst = Math.max(...result.perFrame.map((f) => f.worst));
                console.log(`${name}: beyond 2/255 at most ${(100 * Math.max(...shares)).toFixed(3)} %` +
                            ` of a frame, beyond 64/255 ${(100 * Math.max(...gross)).toFixed(3)} %,` +
                            ` worst value ${worst}`);
                shares.forEach((s, f) => assert.ok(s <= shareLimit,
                    `frame ${f}: ${(100 * s).toFixed(3)} % of the pixels beyond 2/255 (at most ${100 * shareLimit} %)`));
                gross.forEach((s, f) => assert.ok(s <= grossLimit,
                    `frame ${f}: ${(100 * s).toFixed(3)} % of the pixels beyond 64/255 (at most ${100 * grossLimit} %)`));

                // The JSON lines end with a record that closes every track (the file's end);
                // the page gets one record a frame.
                const lines = nativeRecords[file];
                assert.equal(lines.at(-1).end, true);
                const native = lines.slice(0, -1);
                assert.equal(result.records.length, native.length);
                const halfCell = c.width / 240;  // a cell is a 120th of the width
                const marginal = kMarginalTracks[name];
                const cellArea = 1 / (120 * Math.floor(Math.max(16, Math.round(480 * c.height / c.width)) / 4));
                let worstCentre = 0;
                result.records.forEach((web, f) => {
                    const n = native[f];
                    // Every field but the tracks' own numbers exactly as the plug-in writes them.
                    for (const key of ['frame', 'time', 'detections_frame', 'lag', 'width', 'height'])
                        assert.equal(web[key], n[key], `frame ${f}: ${key}`);
                    assert.deepEqual(Object.keys(web), Object.keys(n), `frame ${f}: the record's fields`);
                    if (marginal) {
                        const { pairs, unmatched } = matchByPosition(web.blobs, n.blobs, 2 * halfCell);
                        assert.ok(unmatched.length <= 2 * marginal.perFrame,
                                  `frame ${f}: ${unmatched.length} tracks without a partner`);
                        for (const b of unmatched)
                            assert.ok(b.area <= marginal.cells * cellArea * 1.0001,
                                      `frame ${f}: track ${b.id} of ${(b.area / cellArea).toFixed(1)} cells has no partner`);
                        for (const [b, m] of pairs)
                            worstCentre = Math.max(worstCentre, Math.hypot(b.x_px - m.x_px, b.y_px - m.y_px));
                        return;
                    }
                    assert.deepEqual(web.blobs.map((b) => b.id), n.blobs.map((b) => b.id), `frame ${f}: ids`);
                    assert.deepEqual(web.enter, n.enter, `frame ${f}: enter`);
                    assert.deepEqual(web.leave, n.leave, `frame ${f}: leave`);
                    web.blobs.forEach((b, k) => {
                        const m = n.blobs[k];
                        assert.deepEqual(Object.keys(b), Object.keys(m), `frame ${f}: the blob's fields`);
                        const d = Math.max(Math.abs(b.x_px - m.x_px), Math.abs(b.y_px - m.y_px));
                        worstCentre = Math.max(worstCentre, d);
                        assert.ok(d <= halfCell, `frame ${f}, blob ${b.id}: centre ${b.x_px},${b.y_px} ` +
                                                 `against ${m.x_px},${m.y_px}`);
                    });
                });
                console.log(`${name}: track centres within ${worstCentre.toFixed(3)} px of the native ones`);
            });
        }
    });
}
