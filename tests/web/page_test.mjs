// The page in headless Chromium with the walkers clip as its camera: it opens with no console
// error and nothing fetched from elsewhere; its controls are the plug-in's table; the camera
// shows the effect; a control changes the picture; a look saved as a preset, as a file and in
// the address gives the same picture as the same look set by hand; the keys; a phone-sized
// window; nothing moves while it runs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { cameraClip, clipWithSound, downloaded, framesDrawn, luma, medianLuma, nextFrame, probe,
         renderWhole, setControl, siteBrowser, status } from './page_support.mjs';
import { kxHostJson, workDir } from './support.mjs';

// A look that moves ranges and options of several groups.
const kLook = { Blob_Source: 'Bright', Max_Blobs: 16, Link_Dist: 1.5, Glow: 1.5, Dim: 0.5,
                Material: 'Sparks', Debris: 1, Scope: 'Person', Mask_Source: 'Luma Key' };

test('the page', { timeout: 600000 }, async (t) => {
    const work = workDir('page');
    const camera = cameraClip(path.join(work, 'walkers_640x480.y4m'), 640, 480);
    const clip = clipWithSound(path.join(work, 'walkers_short.mp4'), 12);
    const site = await siteBrowser({ camera });
    try {
        const { page, errors, outside } = await site.open();

        await t.test('it opens with no console error and fetches nothing from elsewhere', async () => {
            await framesDrawn(page, 3);
            assert.deepEqual(errors, []);
            assert.deepEqual(outside, []);
            assert.equal((await page.evaluate(() => window.kxPage.state())).source, 'demo');
        });

        await t.test('the controls are the plug-in\'s 24 parameters in its groups', async () => {
            const table = kxHostJson().parameters;
            const shown = await page.evaluate(() => [...document.querySelectorAll('#controls .control')].map((row) => {
                const input = row.querySelector('input, select');
                return {
                    group: row.closest('details').querySelector('summary').textContent,
                    name: input.dataset.name, displayName: row.querySelector('.head span').textContent,
                    help: row.querySelector('.help').textContent,
                    min: input.min, max: input.max, value: input.value,
                    labels: input.tagName === 'SELECT' ? [...input.options].map((o) => o.textContent) : [],
                };
            }));
            const params = await page.evaluate(() => window.kxPage.effect.params());
            assert.equal(shown.length, 24);
            assert.deepEqual(shown.map((s) => s.name), table.map((p) => p.name));
            shown.forEach((s, i) => {
                const p = params[i];
                assert.equal(s.group, p.group, s.name);
                assert.equal(s.displayName, p.displayName, s.name);
                assert.ok(s.help.length > 0 && s.help === p.help, s.name);
                if (p.type === 'option') {
                    assert.deepEqual(s.labels, p.labels, s.name);
                    assert.equal(Number(s.value), p.default, s.name);
                } else {
                    assert.deepEqual([Number(s.min), Number(s.max)], [p.min, p.max], s.name);
                    assert.ok(Math.abs(Number(s.value) - p.default) <= (p.max - p.min) / 1000, s.name);
                }
            });
        });

        await t.test('the camera shows the effect: the picture dimmed, dots where the walkers are', async () => {
            await page.click('#camera');
            await page.waitForFunction(() => window.kxPage.state().source === 'camera');
            // The walkers are tracked once they have moved a little and faded in.
            await page.waitForFunction(() => (window.kxPage.record?.blobs ?? []).filter((b) => b.alpha >= 0.99).length >= 2,
                                       null, { timeout: 120000 });
            const f = await nextFrame(page);
            assert.equal(`${f.width}x${f.height}`, '640x480');
            // The walkers' picture has a median luma near 0.5; "Dim" 0.88 leaves an eighth of it.
            const median = medianLuma(f);
            assert.ok(median < 0.12, `median luma ${median.toFixed(3)}`);
            const blobs = f.record.blobs.filter((b) => b.alpha >= 0.99);
            assert.ok(blobs.length >= 2, `${blobs.length} walkers tracked`);
            for (const b of blobs) {
                let brightest = 0;
                for (let dy = -3; dy <= 3; ++dy)
                    for (let dx = -3; dx <= 3; ++dx) {
                        const x = Math.round(b.x_px) + dx, y = Math.round(b.y_px) + dy;
                        brightest = Math.max(brightest, luma(f.data, (y * f.width + x) * 4));
                    }
                assert.ok(brightest > 0.7, `blob ${b.id}: the brightest pixel near its centre is ${brightest.toFixed(2)}`);
            }
            assert.match(await status(page), /640×480/);
        });

        await t.test('a control changes the picture', async () => {
            await setControl(page, 'Dim', 0);
            await framesDrawn(page, 3);
            const undimmed = medianLuma(await nextFrame(page));
            assert.ok(undimmed > 0.35, `"Dim" 0: median luma ${undimmed.toFixed(3)}`);
            assert.match(await page.evaluate(() => location.hash), /^#Dim=0$/);
            await page.click('#reset');
            await framesDrawn(page, 3);
            const dimmed = medianLuma(await nextFrame(page));
            assert.ok(dimmed < 0.12, `reset: median luma ${dimmed.toFixed(3)}`);
            assert.equal(await page.evaluate(() => location.hash), '');
        });

        await t.test('the keys: space pauses, S takes a snapshot, R records with the sound', async () => {
            await page.locator('body').press(' ');
            assert.equal((await page.evaluate(() => window.kxPage.state())).paused, true);
            const still = await page.evaluate(() => window.kxPage.state().frames);
            await page.waitForTimeout(300);
            assert.equal(await page.evaluate(() => window.kxPage.state().frames), still);
            const png = await downloaded(page, work, () => page.locator('body').press('s'));
            const shot = probe(png).streams[0];
            assert.equal(`${shot.codec_name} ${shot.width}x${shot.height}`, 'png 640x480');
            await page.locator('body').press(' ');
            assert.equal((await page.evaluate(() => window.kxPage.state())).paused, false);
            await page.locator('body').press('r');
            assert.equal((await page.evaluate(() => window.kxPage.state())).recording, true);
            await page.waitForFunction(() => /^● 00:0[2-9]/.test(document.getElementById('rec-time').textContent));
            const video = await downloaded(page, work, () => page.locator('body').press('r'));
            const info = probe(video);
            const kinds = info.streams.map((s) => `${s.codec_type}:${s.codec_name}`).sort();
            assert.deepEqual(kinds, ['audio:opus', 'video:vp9']);
            const v = info.streams.find((s) => s.codec_type === 'video');
            assert.equal(`${v.width}x${v.height}`, '640x480');
            assert.ok(Number(v.nb_read_frames) >= 5, `${v.nb_read_frames} frames recorded`);
            // Typing in a text field is typing, not a key of the page.
            await page.fill('#preset-name', 'rs ');
            assert.equal((await page.evaluate(() => window.kxPage.state())).recording, false);
            assert.equal((await page.evaluate(() => window.kxPage.state())).paused, false);
        });

        // The same look three ways, each through a fresh effect on the same short clip.
        await page.setInputFiles('#file', clip);
        await page.waitForFunction(() => window.kxPage.state().source === 'clip');
        const lastFrame = async (p) => {
            const r = await renderWhole(p, work, 11);
            return r.pixels.get(11);
        };
        for (const [name, value] of Object.entries(kLook)) await setControl(page, name, value);
        const byHand = await lastFrame(page);
        const hash = await page.evaluate(() => location.hash);

        await t.test('the look in the address, and from the address the same picture', async () => {
            for (const part of ['Blob_Source=Bright', 'Glow=1.5', 'Material=Sparks', 'Mask_Source=Luma%20Key'])
                assert.ok(hash.includes(part), `${part} in ${hash}`);
            const other = await site.open({ hash });
            await other.page.setInputFiles('#file', clip);
            await other.page.waitForFunction(() => window.kxPage.state().source === 'clip');
            assert.ok((await lastFrame(other.page)).equals(byHand), 'the picture from the address');
            assert.deepEqual(other.errors, []);
            await other.page.close();
        });

        await t.test('a preset saved and loaded gives the same picture', async () => {
            await page.fill('#preset-name', 'Sparks walk');
            await page.click('#preset-save');
            await page.click('#reset');
            const reset = await page.evaluate(() => window.kxPage.controls.snapshot());
            assert.equal(reset.Material, 'None');
            await page.selectOption('#preset-list', 'Sparks walk');
            assert.ok((await lastFrame(page)).equals(byHand), 'the picture from the preset');
        });

        await t.test('a look saved as a file and loaded gives the same picture', async () => {
            const file = await downloaded(page, work, () => page.click('#preset-export'));
            const saved = JSON.parse(fs.readFileSync(file, 'utf8'));
            assert.equal(saved.plugin, 'Kelvo Nexara');
            for (const [name, value] of Object.entries(kLook)) assert.equal(saved.parameters[name], value, name);
            assert.equal(Object.keys(saved.parameters).length, 24);
            await page.click('#reset');
            await page.setInputFiles('#preset-import', file);
            await page.waitForFunction(() => /^The look from/.test(document.getElementById('status').textContent));
            assert.ok((await lastFrame(page)).equals(byHand), 'the picture from the file');
            // A file with a name the plug-in does not have: said, and the rest applied.
            const odd = path.join(work, 'odd.json');
            fs.writeFileSync(odd, JSON.stringify({ parameters: { Glow: 0.25, Sparkle: 1 } }));
            await page.setInputFiles('#preset-import', odd);
            await page.waitForFunction(() => /Sparkle/.test(document.getElementById('status').textContent));
            assert.equal(await page.evaluate(() => window.kxPage.controls.snapshot().Glow), 0.25);
        });

        assert.deepEqual(errors, []);
    } finally {
        await site.close();
        fs.rmSync(work, { recursive: true, force: true });
    }
});

test('at a phone\'s size nothing is wider than the screen, and nothing moves while it runs', { timeout: 300000 }, async () => {
    const site = await siteBrowser();
    try {
        const { page, errors } = await site.open({ viewport: { width: 390, height: 844 } });
        await framesDrawn(page, 3);
        const boxes = () => page.evaluate(() => {
            const out = {};
            for (const id of ['stage', 'status', 'fps', 'sources', 'output', 'render', 'panel', 'record', 'rec-time'])
                out[id] = JSON.stringify(document.getElementById(id).getBoundingClientRect());
            const wider = [...document.querySelectorAll('body *')].filter((e) => e.getBoundingClientRect().right > window.innerWidth + 0.5)
                .map((e) => `${e.tagName.toLowerCase()}#${e.id}`);
            return { out, wide: document.documentElement.scrollWidth, inner: window.innerWidth, wider };
        });
        const first = await boxes();
        assert.ok(first.wide <= first.inner, `the page is ${first.wide} px wide in ${first.inner}: ${first.wider.join(' ')}`);
        // Frames drawn, the rate shown, a recording started and stopped: the layout stays.
        await page.click('#record');
        await page.waitForFunction(() => /^● 00:01/.test(document.getElementById('rec-time').textContent));
        const during = await boxes();
        await page.click('#record');
        await page.waitForFunction(() => !window.kxPage.state().recording);
        assert.deepEqual(during.out, first.out);
        assert.deepEqual((await boxes()).out, first.out);
        assert.deepEqual(errors, []);
    } finally {
        await site.close();
    }
});
