// Runs raw RGBA frames through the browser module inside the test page, frame by frame as a page
// does (one frame a task, so that the effect's read-back fence is seen signalled a frame later,
// as on a desktop GL), reads every drawn frame back from the canvas, and compares it with the
// native render of the same frames. Imported by the tests through page.evaluate.
import { create } from '/web/kelvo_nexara.mjs';

async function fetchBytes(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    return new Uint8Array(await response.arrayBuffer());
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// clip: { input, inputWidth, inputHeight, width, height, frames, fps, params: {name: value},
//         native (url of the native render, rows top first), threshold (per channel) }
// Resolves to { perFrame: [{ beyond, gross, worst }], records: [record per frame], errors: [],
// pixels }: per frame the pixels that differ by more than `threshold` (default 2) and by more
// than 64 in some channel, and the largest difference.
export async function runClip(clip) {
    const input = await fetchBytes(clip.input);
    const native = clip.native ? await fetchBytes(clip.native) : null;
    const canvas = document.createElement('canvas');
    canvas.width = clip.width;
    canvas.height = clip.height;
    document.body.appendChild(canvas);
    const fx = await create(canvas);
    const errors = [];
    for (const [name, value] of Object.entries(clip.params || {})) {
        const refusal = fx.setParam(name, value);
        if (refusal) errors.push(`${name}=${value}: ${refusal}`);
    }
    const records = [];
    fx.onFrame((record) => records.push(record));
    const gl = canvas.getContext('webgl2');
    const inBytes = clip.inputWidth * clip.inputHeight * 4;
    const outBytes = clip.width * clip.height * 4;
    const drawn = new Uint8Array(outBytes);
    const perFrame = [];
    const threshold = clip.threshold ?? 2;
    for (let f = 0; f < clip.frames; ++f) {
        const pixels = new Uint8ClampedArray(input.buffer, f * inBytes, inBytes);
        const picture = new ImageData(new Uint8ClampedArray(pixels), clip.inputWidth, clip.inputHeight);
        if (!fx.process(picture, (f / clip.fps) * 1000)) errors.push(`frame ${f}: ${fx.lastError}`);
        // The drawing buffer, in the same task that drew it; rows come bottom first.
        gl.readPixels(0, 0, clip.width, clip.height, gl.RGBA, gl.UNSIGNED_BYTE, drawn);
        if (native) {
            const reference = native.subarray(f * outBytes, (f + 1) * outBytes);
            let beyond = 0, gross = 0, worst = 0;
            const row = clip.width * 4;
            for (let y = 0; y < clip.height; ++y) {
                const a = (clip.height - 1 - y) * row, b = y * row;
                for (let x = 0; x < row; x += 4) {
                    let d = 0;
                    for (let c = 0; c < 4; ++c) d = Math.max(d, Math.abs(drawn[a + x + c] - reference[b + x + c]));
                    if (d > threshold) ++beyond;
                    if (d > 64) ++gross;
                    if (d > worst) worst = d;
                }
            }
            perFrame.push({ beyond, gross, worst });
        }
        await nextTask();
    }
    fx.destroy();
    canvas.remove();
    return { perFrame, records, errors, pixels: clip.width * clip.height };
}
