// The npm package kelvo-nexara as a user gets it: the packed file installed into a fresh folder
// with npm, and used from a small page there: the effect on a canvas, its parameters, a frame's
// record and a take of the tracks.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { launch } from './browser.mjs';
import { serve } from './server.mjs';
import { webDir, workDir } from './support.mjs';

const kPage = `<!doctype html>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<canvas id="out" width="160" height="120"></canvas>
<script type="module">
import { create } from './node_modules/kelvo-nexara/kelvo_nexara.mjs';
import { trackTake } from './node_modules/kelvo-nexara/kelvo_nexara_tracks.mjs';
window.result = (async () => {
    const fx = await create(document.getElementById('out'));
    const refused = fx.setParam('Blob Source', 'Bright');
    const picture = new OffscreenCanvas(160, 120);
    const g = picture.getContext('2d');
    const take = trackTake(fx);
    take.start();
    const records = [];
    fx.onFrame((r) => records.push(r));
    for (let i = 0; i < 8; ++i) {
        g.fillStyle = '#000';
        g.fillRect(0, 0, 160, 120);
        g.fillStyle = '#fff';
        g.fillRect(30 + 4 * i, 40, 24, 24);
        fx.process(picture, i * 40);
        await new Promise((r) => setTimeout(r, 20));
    }
    take.stop();
    const out = { params: fx.params().length, refused, records, jsonl: take.read('jsonl'),
                  csv: take.read('csv') };
    fx.destroy();
    return out;
})();
</script>`;

test('the npm package installs into a fresh folder and runs from a page', { timeout: 300000 }, async () => {
    const web = webDir();
    const packed = fs.readdirSync(web).filter((f) => /^kelvo-nexara-.*\.tgz$/.test(f));
    assert.equal(packed.length, 1, `one packed file in ${web}: ${packed.join(', ')}`);
    const tgz = path.join(web, packed[0]);
    const listed = execFileSync('tar', ['tzf', tgz], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(listed, ['README.md', 'kelvo_nexara.d.ts', 'kelvo_nexara.mjs', 'kelvo_nexara_tracks.d.ts',
                              'kelvo_nexara_tracks.mjs', 'kelvo_nexara_wasm.mjs', 'kelvo_nexara_wasm.wasm',
                              'package.json'].map((f) => `package/${f}`));

    const work = workDir('package');
    let server, browser;
    try {
        fs.writeFileSync(path.join(work, 'package.json'), '{"name": "a-page", "private": true}\n');
        // A packed file with no dependencies installs without the registry.
        execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', tgz],
                     { cwd: work, stdio: 'pipe' });
        const installed = JSON.parse(fs.readFileSync(path.join(work, 'node_modules/kelvo-nexara/package.json'), 'utf8'));
        assert.equal(installed.name, 'kelvo-nexara');
        assert.equal(installed.types, './kelvo_nexara.d.ts');
        fs.writeFileSync(path.join(work, 'index.html'), kPage);
        server = await serve({ '/': work });
        browser = await launch();
        const page = await browser.page();
        const errors = [];
        page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
        await page.goto(`${server.url}/index.html`);
        const r = await page.evaluate(() => window.result);
        assert.equal(r.params, 24);
        assert.equal(r.refused, null);
        assert.equal(r.records.length, 8);
        // One line a frame, as the records were, then the line that closes the file.
        const lines = r.jsonl.trim().split('\n').map((l) => JSON.parse(l));
        assert.equal(lines.length, 9);
        r.records.forEach((record, i) => assert.deepEqual(lines[i], record));
        assert.equal(lines[8].end, true);
        assert.equal(lines[8].frame, 8);
        assert.ok(r.records.at(-1).blobs.length >= 1, 'the square is tracked');
        assert.match(r.csv, /^frame,time,detections_frame,id,x,y,/);
        assert.deepEqual(errors, []);
    } finally {
        if (browser) await browser.close();
        if (server) await server.close();
        fs.rmSync(work, { recursive: true, force: true });
    }
});
