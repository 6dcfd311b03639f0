// The page's whole-clip render and its tracks: a clip with sound opened in the page and rendered
// whole; the file against ffprobe (every frame, the clip's length, the sound), its frames
// against the canvas and the canvas against kx_host render of the same clip; the four track
// files against the live records, the WebSocket's messages and kx_host's own files; and a
// WebSocket address that refuses.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { clipWithSound, decodeFrames, downloaded, probe, renderWhole, siteBrowser, status } from './page_support.mjs';
import { setting, workDir } from './support.mjs';
import { closedPort, wsServer } from './ws_server.mjs';

const kFrames = 120, kWidth = 320, kHeight = 240, kEvery = 3;

// kx_host render of the same clip, every frame as PNG, the tracks into the four files.
function nativeRender(clip, dir) {
    const out = {
        png: path.join(dir, 'native_png'), jsonl: path.join(dir, 'native.jsonl'),
        csv: path.join(dir, 'native.csv'), aftereffects: path.join(dir, 'native_ae.txt'),
        blender: path.join(dir, 'native.py'),
    };
    const r = spawnSync(setting('KX_HOST'), [
        'render', setting('KX_PLUGIN'), clip, '--png-dir', out.png, '--no-progress', '-y',
        '--blobs-out', `jsonl:${out.jsonl};csv:${out.csv};aftereffects:${out.aftereffects};blender:${out.blender}`,
    ], { encoding: 'utf8' });
    assert.equal(r.status, 0, `kx_host render failed: ${r.stderr}`);
    return out;
}

// Per pixel, the largest channel difference; the share beyond 2/255 and beyond 64/255.
function difference(a, b) {
    let beyond2 = 0, beyond64 = 0, squared = 0;
    for (let i = 0; i < a.length; i += 4) {
        let worst = 0;
        for (let c = 0; c < 3; ++c) {
            const d = Math.abs(a[i + c] - b[i + c]);
            worst = Math.max(worst, d);
            squared += d * d;
        }
        if (worst > 2) ++beyond2;
        if (worst > 64) ++beyond64;
    }
    const pixels = a.length / 4;
    const mse = squared / (pixels * 3);
    return { beyond2: beyond2 / pixels, beyond64: beyond64 / pixels,
             psnr: mse ? 10 * Math.log10(255 * 255 / mse) : Infinity };
}

// Specks at the detection threshold: one renderer finds one that the other does not (the
// pictures differ by float rounding, and the browser turns the clip's luma into RGB with its own
// rounding), a box that took the speck in moves apart for a few frames, and later tracks are
// numbered differently. Measured here (Chromium 156, SwiftShader; Mesa llvmpipe): the first 30
// frames with kx_host's ids and centres to the digit, until a speck of 6 cells that only the
// page found; from then on up to 5 tracks a frame without a partner within 2 px, and every
// track larger than a speck (12 cells) within 2.1 px of a partner.
const kMarginal = { perFrame: 6, cells: 12, largeApart: 8 };

// Pairs of blobs of one frame whose centres are within `distance` pixels, nearest first.
function matchByPosition(mine, theirs, distance) {
    const pairs = [], left = new Set(theirs), unmatched = [];
    for (const b of mine) {
        let best = null, bestD = distance;
        for (const m of left) {
            const d = Math.hypot(b.x_px - m.x_px, b.y_px - m.y_px);
            if (d <= bestD) { best = m; bestD = d; }
        }
        if (best) {
            pairs.push([b, best]);
            left.delete(best);
        } else {
            unmatched.push(b);
        }
    }
    return { pairs, unmatched: [...unmatched, ...left] };
}

// Where a file's sound ends, from its last packet.
function soundEnd(file) {
    const packets = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'a', '-show_entries',
                                          'packet=pts_time,duration_time', '-of', 'csv=p=0', file],
                              { encoding: 'utf8' }).stdout.trim().split('\n');
    const [pts, duration] = packets.at(-1).split(',').map(Number);
    return pts + duration;
}

// A text with its numbers taken out: what the format is, whatever the values.
function shape(text) {
    return text.replace(/-?\d+(\.\d+)?(e-?\d+)?/g, '#');
}

test('the whole clip rendered in the page, and its tracks', { timeout: 600000 }, async (t) => {
    const work = workDir('page-render');
    const clip = clipWithSound(path.join(work, 'walkers_sound.mp4'), kFrames);
    const server = await wsServer();
    const site = await siteBrowser();
    try {
        const { page, errors } = await site.open();
        await page.setInputFiles('#file', clip);
        await page.waitForFunction(() => window.kxPage.state().source === 'clip');
        // Paused, so that the socket gets the render's frames only.
        await page.evaluate(() => window.kxPage.pause(true));
        await page.fill('#ws-address', server.url);
        await page.click('#ws-connect');
        await page.waitForFunction(() => /^Sending/.test(document.getElementById('ws-state').textContent));
        const render = await renderWhole(page, work, kEvery);
        const said = await status(page);
        const native = nativeRender(clip, work);
        const nativeLines = fs.readFileSync(native.jsonl, 'utf8').trim().split('\n');

        await t.test('the file holds every frame, the clip\'s length and its sound (ffprobe)', () => {
            assert.match(said, /^Rendered 120 frames \(12\.00 s, with sound\)/);
            const info = probe(render.file);
            const video = info.streams.find((s) => s.codec_type === 'video');
            const audio = info.streams.find((s) => s.codec_type === 'audio');
            assert.equal(video.codec_name, 'vp9');
            assert.equal([video.width, video.height].join('x'), `${kWidth}x${kHeight}`);
            assert.equal(Number(video.nb_read_frames), kFrames);
            assert.ok(Math.abs(Number(info.format.duration) - 12) < 0.002, `duration ${info.format.duration}`);
            assert.equal(audio.codec_name, 'opus');
            // The tone lasts as long as in the clip (never beyond the video's end).
            const end = soundEnd(render.file), clipEnd = Math.min(12, soundEnd(clip));
            assert.ok(Math.abs(end - clipEnd) <= 0.03, `the sound ends at ${end} s, in the clip at ${clipEnd} s`);
        });

        await t.test('its frames are the canvas\'s, encoded (VP9)', () => {
            const decoded = decodeFrames(render.file, kWidth, kHeight);
            assert.equal(decoded.length, kFrames);
            let worst = Infinity;
            for (const [i, canvas] of render.pixels) worst = Math.min(worst, difference(decoded[i], canvas).psnr);
            console.log(`file against canvas: PSNR at least ${worst.toFixed(1)} dB`);
            assert.ok(worst >= 30, `a frame of the file is ${worst.toFixed(1)} dB from the canvas`);
        });

        await t.test('the canvas agrees with kx_host render of the same clip', () => {
            const frames = decodeFrames(path.join(native.png, 'frame_%05d.png'), kWidth, kHeight);
            assert.equal(frames.length, kFrames);
            let share2 = 0, share64 = 0;
            for (const [i, canvas] of render.pixels) {
                const d = difference(canvas, frames[i]);
                share2 = Math.max(share2, d.beyond2);
                share64 = Math.max(share64, d.beyond64);
            }
            console.log(`canvas against kx_host: beyond 2/255 at most ${(100 * share2).toFixed(3)} %, ` +
                        `beyond 64/255 at most ${(100 * share64).toFixed(3)} %`);
            // Measured here: at most 0.56 % beyond 2/255 and 0.17 % beyond 64/255 (where a
            // marginal speck's dot and links are drawn by one of the two: see kMarginal); in the
            // other frames within the browser module's own tolerance for the walkers (0.25 %
            // and 0.05 %).
            assert.ok(share2 <= 0.01, `${(100 * share2).toFixed(3)} % beyond 2/255 (at most 1 %)`);
            assert.ok(share64 <= 0.003, `${(100 * share64).toFixed(3)} % beyond 64/255 (at most 0.3 %)`);
        });

        const files = {};
        for (const kind of ['jsonl', 'csv', 'aftereffects', 'blender'])
            files[kind] = fs.readFileSync(await downloaded(page, work,
                () => page.click(`.track-file[data-kind=${kind}]`)), 'utf8');

        await t.test('the JSON lines are the live records, and the WebSocket got one a frame', () => {
            const lines = files.jsonl.trim().split('\n');
            assert.equal(render.records.length, kFrames);
            // A line a frame, then the line that closes the file, as kx_host's has.
            assert.equal(lines.length, kFrames + 1);
            assert.equal(nativeLines.length, kFrames + 1);
            assert.equal(JSON.parse(lines[kFrames]).end, true);
            lines.slice(0, kFrames).forEach((line, i) => assert.deepEqual(JSON.parse(line), render.records[i], `frame ${i}`));
            assert.equal(server.connections, 1);
            assert.equal(server.messages.length, kFrames);
            server.messages.forEach((m, i) => assert.equal(m, lines[i], `message ${i}`));
        });

        await t.test('the track files have the format of kx_host\'s, and its tracks', () => {
            const lines = files.jsonl.trim().split('\n').map((l) => JSON.parse(l));
            const theirs = nativeLines.map((l) => JSON.parse(l));
            // The cells of the detection field: a 120th of the width, as many rows as its shape.
            const cellArea = 1 / (120 * Math.floor(Math.max(16, Math.round(480 * kHeight / kWidth)) / 4));
            let exact = 0, worst = 0, unmatchedMost = 0, largeApart = 0;
            lines.forEach((frame, i) => {
                const other = theirs[i];
                assert.deepEqual(Object.keys(frame), Object.keys(other), `frame ${i}'s fields`);
                for (const key of ['frame', 'detections_frame', 'lag', 'width', 'height'])
                    assert.equal(frame[key], other[key], `frame ${i}: ${key}`);
                assert.ok(Math.abs(frame.time - other.time) < 1e-9, `frame ${i}: time`);
                frame.blobs.forEach((b) => assert.deepEqual(Object.keys(b), Object.keys(other.blobs[0] ?? b)));
                const sameIds = frame.blobs.map((b) => b.id).join() === other.blobs.map((b) => b.id).join();
                const apart = sameIds ? Math.max(0, ...frame.blobs.map((b, k) =>
                    Math.hypot(b.x_px - other.blobs[k].x_px, b.y_px - other.blobs[k].y_px))) : Infinity;
                if (apart <= 1) {
                    ++exact;
                    worst = Math.max(worst, apart);
                    return;
                }
                const { unmatched } = matchByPosition(frame.blobs, other.blobs, 2);
                unmatchedMost = Math.max(unmatchedMost, unmatched.length);
                // A track larger than a speck is found by both, within a few pixels.
                for (const b of unmatched.filter((u) => u.area > kMarginal.cells * cellArea)) {
                    const near = Math.min(...[...frame.blobs, ...other.blobs].filter((m) => m !== b)
                        .map((m) => Math.hypot(b.x_px - m.x_px, b.y_px - m.y_px)));
                    largeApart = Math.max(largeApart, near);
                }
            });
            console.log(`tracks: ${exact} of ${lines.length} frames with kx_host's ids, centres within ` +
                        `${worst.toFixed(3)} px; in the others at most ${unmatchedMost} tracks without a ` +
                        `partner within 2 px, tracks beyond a speck within ${largeApart.toFixed(2)} px`);
            assert.ok(unmatchedMost <= kMarginal.perFrame, `${unmatchedMost} tracks without a partner`);
            assert.ok(largeApart <= kMarginal.largeApart, `a track beyond a speck is ${largeApart} px from its partner`);
            const csv = files.csv.trim().split('\n'), nativeCsv = fs.readFileSync(native.csv, 'utf8').trim().split('\n');
            assert.equal(csv[0], nativeCsv[0]);
            // As many rows as the JSON lines have blobs, each in the columns of kx_host's rows.
            assert.equal(csv.length - 1, lines.reduce((n, f) => n + f.blobs.length, 0));
            const columns = nativeCsv[0].split(',').length;
            csv.forEach((row, i) => assert.equal(row.split(',').length, columns, `CSV row ${i}`));
            assert.equal(shape(csv[1]), shape(nativeCsv[1]));
            // The keyframe files: the same lines around the numbers, block by block.
            for (const kind of ['aftereffects', 'blender']) {
                const mineShape = new Set(shape(files[kind]).split('\n'));
                const theirShape = new Set(shape(fs.readFileSync(native[kind], 'utf8')).split('\n'));
                assert.deepEqual(mineShape, theirShape, kind);
            }
        });

        await t.test('an address that refuses is one line, and the page goes on', async () => {
            const port = await closedPort();
            await page.click('#ws-connect');  // stops sending to the test's server
            await page.evaluate(() => window.kxPage.pause(false));
            await page.fill('#ws-address', `ws://127.0.0.1:${port}`);
            await page.click('#ws-connect');
            await page.waitForFunction(() => /^Could not connect/.test(document.getElementById('ws-state').textContent));
            assert.equal(await page.textContent('#ws-state'),
                         `Could not connect to ws://127.0.0.1:${port}/: the page goes on without it`);
            assert.equal(await page.textContent('#ws-connect'), 'Send live');
            const before = await page.evaluate(() => window.kxPage.state().frames);
            await page.waitForFunction((n) => window.kxPage.state().frames > n + 3, before);
            for (const [typed, said] of [
                ['http://127.0.0.1:9000', /is not a WebSocket address/],
                ['javascript:alert(1)', /is not a WebSocket address/],
                ['127.0.0.1:9000', /is not a WebSocket address|is not an address/],
                ['', /type a WebSocket address/]]) {
                await page.fill('#ws-address', typed);
                await page.click('#ws-connect');
                assert.match(await page.textContent('#ws-state'), said, typed);
                assert.equal(await page.textContent('#ws-connect'), 'Send live', typed);
            }
            // Chromium's own line for the refused connection is the only console error.
            assert.deepEqual(errors.filter((e) => !/WebSocket connection to .* failed/.test(e)), []);
        });
    } finally {
        await site.close();
        await server.close();
        fs.rmSync(work, { recursive: true, force: true });
    }
});
