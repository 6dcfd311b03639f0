// The page's plain logic, in node: which WebSocket addresses the page connects to, and which
// preset files it takes.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { siteDir } from './page_support.mjs';

const site = (name) => import(pathToFileURL(path.join(siteDir(), name)).href);

test('the WebSocket address: only ws: and wss: URLs with a host', async () => {
    const { checkSocketAddress } = await site('live_tracks.mjs');
    const cases = [
        // typed, the URL connected to (or null), what the refusal says
        ['ws://127.0.0.1:9000', 'ws://127.0.0.1:9000/', null],
        ['  wss://stage.local/tracks  ', 'wss://stage.local/tracks', null],
        ['ws://[::1]:3333', 'ws://[::1]:3333/', null],
        ['WS://127.0.0.1:1', 'ws://127.0.0.1:1/', null],
        ['http://127.0.0.1:9000', null, /must start with ws:\/\/ or wss:\/\//],
        ['https://example.org', null, /must start with ws:\/\/ or wss:\/\//],
        ['javascript:alert(1)', null, /must start with ws:\/\/ or wss:\/\//],
        ['file:///etc/passwd', null, /must start with ws:\/\/ or wss:\/\//],
        ['127.0.0.1:9000', null, /not a WebSocket address|not an address/],
        ['ws://', null, /not an address|names no host/],
        ['ws://user:secret@127.0.0.1:9000', null, /user name or password/],
        ['', null, /type a WebSocket address/],
        ['   ', null, /type a WebSocket address/],
    ];
    for (const [typed, url, refusal] of cases) {
        const r = checkSocketAddress(typed);
        if (url) assert.deepEqual(r, { url }, typed);
        else assert.match(r.error ?? '', refusal, typed);
    }
});

test('preset files: the values by parameter name, refusals said', async () => {
    const { presetFile, readPresetFile } = await site('controls.mjs');
    const values = { Blob_Source: 'Bright', Glow: 1.5, Material: 'Sparks' };
    // What the page writes, it reads back as it was.
    assert.deepEqual(readPresetFile(presetFile('Night', values)), { name: 'Night', values });
    // A plain object of names and values (as hosts keep them) is a preset too.
    assert.deepEqual(readPresetFile('{"Glow": 2, "Render_Scale": 3}'),
                     { name: '', values: { Glow: 2, Render_Scale: 3 } });
    for (const [text, why] of [
        ['[1, 2]', /not an object/],
        ['"Glow"', /not an object/],
        ['null', /not an object/],
        ['{"parameters": {"Glow": [1]}}', /'Glow' is neither a number nor a label/],
        ['{"Glow": {"value": 1}}', /'Glow' is neither a number nor a label/],
        ['{"Glow": 1.5', /JSON|Expected|Unexpected/],
    ])
        assert.throws(() => readPresetFile(text), why, text);
});
