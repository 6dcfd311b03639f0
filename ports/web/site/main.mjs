// The page: a source (the camera, an opened clip or picture, the demo) through the effect into
// the canvas, with the controls, presets, snapshots, recordings, the whole-clip render and the
// tracks. Nothing leaves the page but the downloads and the WebSocket the user names.
import { create } from './kelvo_nexara.mjs';
import { trackTake, kTrackFileNames } from './kelvo_nexara_tracks.mjs';
import { Controls, Presets, presetFile, readPresetFile } from './controls.mjs';
import { DemoSource, listCameras, openCamera, openFile } from './sources.mjs';
import { LiveRecorder, clockText, recordingType } from './recorder.mjs';
import { renderClip, renderFormats } from './clip_render.mjs';
import { TrackSocket, checkSocketAddress, drawTracks } from './live_tracks.mjs';
import { download, stamp } from './save.mjs';

const $ = (id) => document.getElementById(id);
const ui = {
    stage: $('stage'), overlay: $('overlay'), status: $('status'), fps: $('fps'),
    camera: $('camera'), cameraList: $('camera-list'), file: $('file'), demo: $('demo'),
    sound: $('sound'), pause: $('pause'), snapshot: $('snapshot'), record: $('record'),
    recTime: $('rec-time'), full: $('full'), leaveFull: $('leave-full'),
    renderClip: $('render-clip'), renderFormat: $('render-format'),
    renderProgress: $('render-progress'), renderCancel: $('render-cancel'),
    presetList: $('preset-list'), presetDelete: $('preset-delete'), presetName: $('preset-name'),
    presetSave: $('preset-save'), reset: $('reset'), presetExport: $('preset-export'),
    presetImport: $('preset-import'), copyLink: $('copy-link'), controls: $('controls'),
    showIds: $('show-ids'), take: $('take'), takeFrames: $('take-frames'),
    wsAddress: $('ws-address'), wsConnect: $('ws-connect'), wsState: $('ws-state'),
    dropZone: $('drop-zone'),
};

const page = {
    canvas: $('effect'),
    effect: null,
    controls: null,
    take: null,
    source: null,
    paused: false,
    full: false,
    recorder: null,
    rendering: null,     // { cancelled } while the whole clip renders
    socket: null,
    record: null,        // the last frame's record
    clock: { origin: performance.now(), pausedAt: 0, pausedFor: 0 },
    stats: { frames: 0, windowStart: performance.now(), windowFrames: 0, fps: 0,
             processMs: 0, pageMs: 0, measured: 0 },
    waiters: [],         // kxPage.nextFrame() promises
    collecting: null,    // kxPage.collect(): { records, frames, every }
    lastFile: null,
};

function say(line, isError = false) {
    ui.status.textContent = line || '\u00a0';
    ui.status.classList.toggle('error', Boolean(isError));
    if (isError && line) console.info('Kelvo Nexara: ' + line);
}

// The page's time in milliseconds, standing still while paused.
function pageTime() {
    const c = page.clock;
    return (page.paused ? c.pausedAt : performance.now()) - c.origin - c.pausedFor;
}

// ---------------------------------------------------------------------------------------------
// The effect and its canvas

// A fresh canvas in the stage (a new WebGL context), at width x height.
function mountCanvas(width, height) {
    const canvas = document.createElement('canvas');
    canvas.id = 'effect';
    canvas.width = width;
    canvas.height = height;
    page.canvas.replaceWith(canvas);
    page.canvas = canvas;
    ui.overlay.width = width;
    ui.overlay.height = height;
    return canvas;
}

// A new effect on a fresh canvas with the page's values, replacing the one running.
async function startEffect(width, height) {
    if (page.effect) {
        if (page.take.running) page.take.stop();
        page.effect.destroy();
        page.effect = null;
    }
    const canvas = mountCanvas(width, height);
    const effect = await create(canvas);
    page.effect = effect;
    page.take = trackTake(effect);
    effect.onFrame((record) => {
        page.record = record;
    });
    if (page.controls) {
        page.controls.effect = effect;
        page.controls.apply(page.controls.snapshot(), 'the controls');
    }
    return { effect, canvas };
}

// The effect's output size for the source: the source's own, or in full window the largest
// size of the source's shape that fills the window's device pixels.
function outputSize(source) {
    const w = source.width || 640, h = source.height || 360;
    if (!page.full) return [w, h];
    const dpr = Math.min(2, window.devicePixelRatio || 1);
    const scale = Math.min(window.innerWidth * dpr / w, window.innerHeight * dpr / h);
    return [Math.max(16, Math.round(w * scale)), Math.max(16, Math.round(h * scale))];
}

function fitToSource() {
    const source = page.source;
    if (!source || !page.effect || !source.ready()) return;
    const [w, h] = outputSize(source);
    if (page.canvas.width !== w || page.canvas.height !== h) {
        const refused = page.effect.resize(w, h);
        if (refused) say('The effect cannot draw at that size: ' + refused, true);
        ui.overlay.width = w;
        ui.overlay.height = h;
    }
    if (!page.full) ui.stage.style.aspectRatio = `${source.width} / ${source.height}`;
}

// ---------------------------------------------------------------------------------------------
// The frame

function frame() {
    const source = page.source;
    if (page.paused || page.rendering || !page.effect || !source || !source.ready()) return;
    if (source.takeFresh && !source.takeFresh()) return;
    const start = performance.now();
    const t = pageTime();
    source.draw(t);
    if (page.canvas.width !== outputSize(source)[0] || page.canvas.height !== outputSize(source)[1])
        fitToSource();
    const drawn = page.effect.process(source.element, t);
    const processed = performance.now();
    if (!drawn) {
        if (page.effect.lastError) say(page.effect.lastError, true);
        return;
    }
    afterFrame();
    const done = performance.now();
    const s = page.stats;
    s.frames++;
    s.windowFrames++;
    s.processMs += processed - start;
    s.pageMs += done - processed;
    s.measured++;
    if (done - s.windowStart >= 1000) {
        s.fps = s.windowFrames * 1000 / (done - s.windowStart);
        s.windowStart = done;
        s.windowFrames = 0;
        ui.fps.textContent = `${page.canvas.width}\u00d7${page.canvas.height} \u00b7 ${s.fps.toFixed(1)} fps`;
    }
}

// What the page does with a drawn frame: the overlay, the socket, the take's count, the
// recording's clock and the scripts waiting for a frame.
function afterFrame() {
    if (!ui.overlay.hidden) drawTracks(ui.overlay, page.record);
    if (page.socket) page.socket.send(page.take.lastLine());
    if (page.stats.frames % 10 === 0) showTake();
    if (page.recorder) ui.recTime.textContent = '\u25cf ' + clockText(page.recorder.seconds);
    if (page.waiters.length) {
        const pixels = readPixels();
        for (const resolve of page.waiters.splice(0)) resolve(pixels);
    }
    const c = page.collecting;
    if (c) {
        if (c.every && c.records.length % c.every === 0) c.frames.set(c.records.length, readPixels().data);
        c.records.push(page.record);
    }
}

// The canvas as RGBA rows from the top, right after the frame was drawn.
function readPixels() {
    const gl = page.canvas.getContext('webgl2');
    const { width, height } = page.canvas;
    const rows = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, rows);
    const out = new Uint8Array(rows.length);
    const stride = width * 4;
    for (let y = 0; y < height; ++y)
        out.set(rows.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
    return { width, height, data: out };
}

function loop() {
    frame();
    requestAnimationFrame(loop);
}

// ---------------------------------------------------------------------------------------------
// Sources

async function useSource(source, note = '') {
    if (page.source && page.source !== source) page.source.stop();
    page.source = source;
    page.clock = { origin: performance.now(), pausedAt: performance.now(), pausedFor: 0 };
    fitToSource();
    ui.renderClip.disabled = source.kind !== 'clip' || !ui.renderFormat.options.length;
    if (source.kind === 'clip') page.lastFile = source.file;
    for (const b of [ui.camera, ui.demo]) b.classList.remove('on');
    if (source.kind === 'camera') ui.camera.classList.add('on');
    if (source.kind === 'demo') ui.demo.classList.add('on');
    say(`${source.label} (${source.width}\u00d7${source.height})${note ? ': ' + note : ''}`);
}

async function startCamera(deviceId = '') {
    say('Asking for the camera\u2026');
    const { source, refusal, note } = await openCamera(deviceId, ui.sound.checked);
    if (!source) {
        say(refusal, true);
        return false;
    }
    await useSource(source, note);
    await fillCameraList(source);
    return true;
}

async function fillCameraList(source) {
    const cameras = await listCameras();
    ui.cameraList.hidden = cameras.length < 2;
    const current = source.stream.getVideoTracks()[0]?.getSettings().deviceId;
    ui.cameraList.replaceChildren(...cameras.map((c, i) => {
        const option = new Option(c.label || `Camera ${i + 1}`, c.deviceId);
        option.selected = c.deviceId === current;
        return option;
    }));
}

async function openPicked(file) {
    if (!file) return;
    say(`Opening '${file.name}'\u2026`);
    const { source, refusal } = await openFile(file, ui.sound.checked);
    if (!source) {
        say(refusal, true);
        return;
    }
    await useSource(source);
}

// ---------------------------------------------------------------------------------------------
// Output: pause, snapshot, recording, full window

function setPaused(paused) {
    if (paused === page.paused) return;
    const now = performance.now();
    if (paused) page.clock.pausedAt = now;
    else page.clock.pausedFor += now - page.clock.pausedAt;
    page.paused = paused;
    const video = page.source && page.source.video;
    if (video) paused ? video.pause() : video.play().catch(() => {});
    if (page.recorder) paused ? page.recorder.recorder.pause() : page.recorder.recorder.resume();
    ui.pause.textContent = paused ? 'Go on' : 'Pause';
    ui.pause.classList.toggle('on', paused);
}

// The next drawn frame as a PNG (or, paused, the frame drawn again from the same picture).
async function snapshot() {
    const pixels = await nextFrame();
    const canvas = new OffscreenCanvas(pixels.width, pixels.height);
    canvas.getContext('2d').putImageData(
        new ImageData(new Uint8ClampedArray(pixels.data.buffer), pixels.width, pixels.height), 0, 0);
    const blob = await canvas.convertToBlob({ type: 'image/png' });
    download(blob, `kelvo_nexara_${stamp()}.png`);
    say(`Snapshot saved (${pixels.width}\u00d7${pixels.height} PNG)`);
}

// Resolves with the pixels of the next frame drawn; when paused, the current picture is drawn
// once more at the paused time.
function nextFrame() {
    return new Promise((resolve) => {
        page.waiters.push(resolve);
        if (page.paused && page.effect && page.source && page.source.ready()) {
            if (page.effect.process(page.source.element, pageTime())) afterFrame();
        }
    });
}

function toggleRecording() {
    if (page.recorder) {
        page.recorder.stop();
        return;
    }
    if (!page.effect || page.rendering) return;
    try {
        const ownTake = !page.take.running && page.take.start();
        page.recorder = new LiveRecorder(page.canvas, ui.sound.checked ? page.source.audioTrack() : null,
            (blob, extension) => {
                download(blob, `kelvo_nexara_${stamp()}.${extension}`);
                if (ownTake) stopTake();
                say(`Recording saved (${(blob.size / 1e6).toFixed(1)} MB${ownTake ? ', its tracks ready below' : ''})`);
                page.recorder = null;
                ui.record.textContent = 'Record';
                ui.record.classList.remove('on');
                ui.recTime.classList.remove('on');
                ui.recTime.textContent = '\u00a0';
            },
            (error) => say('The recording failed: ' + (error.message || error), true));
        ui.record.textContent = 'Stop';
        ui.record.classList.add('on');
        ui.recTime.classList.add('on');
        ui.recTime.textContent = '\u25cf 00:00';
        showTake();
    } catch (e) {
        say(e.message, true);
    }
}

function setFull(full) {
    page.full = full;
    ui.stage.classList.toggle('full', full);
    ui.leaveFull.hidden = !full;
    if (full && ui.stage.requestFullscreen) ui.stage.requestFullscreen().catch(() => {});
    if (!full && document.fullscreenElement) document.exitFullscreen().catch(() => {});
    fitToSource();
}

// ---------------------------------------------------------------------------------------------
// The whole clip

async function renderWholeClip() {
    const file = page.lastFile;
    if (!file || page.rendering) return;
    if (page.recorder) page.recorder.stop();
    const job = { cancelled: false };
    page.rendering = job;
    ui.renderClip.disabled = true;
    ui.renderCancel.hidden = false;
    ui.renderProgress.value = 0;
    page.source.video.pause();
    say(`Rendering '${file.name}': starting the effect\u2026`);
    let result = null;
    try {
        result = await renderClip({
            file,
            formatId: ui.renderFormat.value,
            startEffect: async (width, height) => {
                const started = await startEffect(width, height);
                page.take.start();
                return started;
            },
            onFrame: () => afterFrame(),
            progress: (done, total) => {
                ui.renderProgress.value = total ? done / total : 0;
                say(`Rendering '${file.name}': frame ${done} of ${total}`);
            },
            cancelled: () => job.cancelled,
        });
        stopTake();
        if (!result) say('The render was cancelled; nothing was saved');
        else {
            download(result.blob, result.name);
            say(`Rendered ${result.frames} frames (${result.seconds.toFixed(2)} s${result.sound ? ', with sound' : ''}) ` +
                `into ${result.name}; its tracks are ready below`);
        }
    } catch (e) {
        if (page.take && page.take.running) stopTake();
        say('The render stopped: ' + e.message, true);
    } finally {
        page.rendering = null;
        page.lastRender = result;
        ui.renderCancel.hidden = true;
        ui.renderClip.disabled = !(page.source && page.source.kind === 'clip');
        if (page.source && page.source.video && !page.paused) page.source.video.play().catch(() => {});
        page.clock = { origin: performance.now(), pausedAt: performance.now(), pausedFor: 0 };
    }
}

// ---------------------------------------------------------------------------------------------
// Tracks

function showTake() {
    const take = page.take;
    if (!take) return;
    const running = take.running;
    const frames = take.frames;
    ui.take.textContent = running ? 'Stop take' : 'Start take';
    ui.take.classList.toggle('on', running);
    ui.takeFrames.textContent = frames ? `${frames} frames${running ? '' : ' in the last take'}` : '\u00a0';
    for (const b of document.querySelectorAll('.track-file')) b.disabled = running || frames === 0;
}

function stopTake() {
    if (!page.take.stop()) say('The tracks: ' + page.take.message, true);
    showTake();
}

function downloadTrackFile(kind) {
    const text = page.take.read(kind);
    if (text === null) {
        say('No track file: ' + page.take.message, true);
        return;
    }
    download(new Blob([text], { type: kind === 'jsonl' ? 'application/jsonl' : 'text/plain' }),
             kTrackFileNames[kind]);
}

function toggleSocket() {
    if (page.socket) {
        page.socket.close();
        page.socket = null;
        ui.wsConnect.textContent = 'Send live';
        ui.wsConnect.classList.remove('on');
        return;
    }
    const { url, error } = checkSocketAddress(ui.wsAddress.value);
    const sayHere = (line, isError) => {
        ui.wsState.textContent = line;
        ui.wsState.classList.toggle('error', Boolean(isError));
        if (isError) console.info('Kelvo Nexara: ' + line);
    };
    if (error) {
        sayHere(error, true);
        return;
    }
    sayHere(`Connecting to ${url}\u2026`);
    const socket = new TrackSocket(url, sayHere);
    socket.onclose = () => {
        if (page.socket === socket) {
            page.socket = null;
            ui.wsConnect.textContent = 'Send live';
            ui.wsConnect.classList.remove('on');
        }
    };
    page.socket = socket;
    ui.wsConnect.textContent = 'Stop sending';
    ui.wsConnect.classList.add('on');
}

// ---------------------------------------------------------------------------------------------
// Presets and the address

const presets = new Presets();

function fillPresetList(selected = '') {
    const names = Object.keys(presets.all()).sort();
    ui.presetList.replaceChildren(new Option('Saved looks', ''),
        ...names.map((n) => new Option(n, n, false, n === selected)));
    ui.presetDelete.disabled = !selected;
}

let hashTimer = 0;
function valuesChanged() {
    // The address follows the controls, without filling the history.
    clearTimeout(hashTimer);
    hashTimer = setTimeout(() => {
        const hash = page.controls.hash();
        history.replaceState(null, '', hash ? '#' + hash : location.pathname + location.search);
    }, 150);
}

// ---------------------------------------------------------------------------------------------
// Wiring

function wire() {
    ui.camera.addEventListener('click', () => startCamera());
    ui.cameraList.addEventListener('change', () => startCamera(ui.cameraList.value));
    ui.file.addEventListener('change', () => {
        openPicked(ui.file.files[0]);
        ui.file.value = '';
    });
    ui.demo.addEventListener('click', () => useSource(new DemoSource()));
    ui.sound.addEventListener('change', () => page.source?.setHeard?.(ui.sound.checked));
    ui.pause.addEventListener('click', () => setPaused(!page.paused));
    ui.snapshot.addEventListener('click', () => snapshot());
    ui.record.addEventListener('click', () => toggleRecording());
    ui.full.addEventListener('click', () => setFull(true));
    ui.leaveFull.addEventListener('click', () => setFull(false));
    document.addEventListener('fullscreenchange', () => {
        if (!document.fullscreenElement && page.full) setFull(false);
    });
    window.addEventListener('resize', () => page.full && fitToSource());
    ui.renderClip.addEventListener('click', () => renderWholeClip());
    ui.renderCancel.addEventListener('click', () => page.rendering && (page.rendering.cancelled = true));

    ui.presetSave.addEventListener('click', () => {
        const name = ui.presetName.value.trim();
        if (!name) return say('Give the look a name first', true);
        presets.save(name, page.controls.snapshot());
        fillPresetList(name);
        say(`Saved the look '${name}' in this browser`);
    });
    ui.presetList.addEventListener('change', () => {
        const name = ui.presetList.value;
        ui.presetDelete.disabled = !name;
        if (!name) return;
        const values = presets.all()[name];
        if (values && page.controls.apply(values, `the look '${name}'`, true)) say(`The look '${name}'`);
        ui.presetName.value = name;
    });
    ui.presetDelete.addEventListener('click', () => {
        const name = ui.presetList.value;
        if (!name) return;
        presets.remove(name);
        fillPresetList();
        say(`Deleted the look '${name}'`);
    });
    ui.reset.addEventListener('click', () => page.controls.reset());
    ui.presetExport.addEventListener('click', () => {
        const name = ui.presetName.value.trim() || 'Kelvo Nexara look';
        download(new Blob([presetFile(name, page.controls.snapshot())], { type: 'application/json' }),
                 `${name.replace(/[^\w.-]+/g, '_')}.json`);
    });
    ui.presetImport.addEventListener('change', async () => {
        const file = ui.presetImport.files[0];
        ui.presetImport.value = '';
        if (!file) return;
        try {
            const { name, values } = readPresetFile(await file.text());
            if (page.controls.apply(values, `'${file.name}'`, true))
                say(`The look from '${file.name}'`);
            if (name) ui.presetName.value = name;
        } catch (e) {
            say(`'${file.name}' is not a look: ${e.message}`, true);
        }
    });
    ui.copyLink.addEventListener('click', async () => {
        const hash = page.controls.hash();
        const link = location.origin + location.pathname + (hash ? '#' + hash : '');
        try {
            await navigator.clipboard.writeText(link);
            say('The link to this look is copied');
        } catch {
            say('The link to this look: ' + link);
        }
    });
    window.addEventListener('hashchange', () => page.controls.applyHash(location.hash) && say('The look from the address'));

    ui.showIds.addEventListener('change', () => {
        ui.overlay.hidden = !ui.showIds.checked;
        if (!ui.overlay.hidden) drawTracks(ui.overlay, page.record);
    });
    ui.take.addEventListener('click', () => {
        if (page.take.running) stopTake();
        else if (!page.take.start()) say('The tracks: ' + page.take.message, true);
        showTake();
    });
    for (const b of document.querySelectorAll('.track-file'))
        b.addEventListener('click', () => downloadTrackFile(b.dataset.kind));
    ui.wsConnect.addEventListener('click', () => toggleSocket());
    ui.wsAddress.addEventListener('keydown', (e) => e.key === 'Enter' && toggleSocket());

    // Keys: space pauses, S takes a snapshot, R records; not while typing or choosing.
    document.addEventListener('keydown', (e) => {
        if (e.ctrlKey || e.metaKey || e.altKey || e.repeat) return;
        const t = e.target;
        if (t instanceof HTMLInputElement && t.type !== 'range' && t.type !== 'checkbox' ||
            t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement) return;
        const key = e.key.toLowerCase();
        if (key === ' ') setPaused(!page.paused);
        else if (key === 's') snapshot();
        else if (key === 'r') toggleRecording();
        else if (key === 'escape' && page.full) setFull(false);
        else return;
        e.preventDefault();
    });
    // A focused button would also take the space as a click.
    document.addEventListener('keyup', (e) => {
        if (e.key === ' ' && e.target instanceof HTMLButtonElement) e.preventDefault();
    });

    // A clip or a picture dropped anywhere on the page.
    let depth = 0;
    const isFiles = (e) => [...(e.dataTransfer?.types ?? [])].includes('Files');
    document.addEventListener('dragenter', (e) => {
        if (!isFiles(e)) return;
        ++depth;
        ui.dropZone.hidden = false;
    });
    document.addEventListener('dragleave', () => {
        if (--depth <= 0) { depth = 0; ui.dropZone.hidden = true; }
    });
    document.addEventListener('dragover', (e) => isFiles(e) && e.preventDefault());
    document.addEventListener('drop', (e) => {
        if (!isFiles(e)) return;
        e.preventDefault();
        depth = 0;
        ui.dropZone.hidden = true;
        openPicked(e.dataTransfer.files[0]);
    });
}

// For scripts and tests: the page's state and its frames.
function scriptHandle(ready) {
    return {
        ready,
        get effect() { return page.effect; },
        get controls() { return page.controls; },
        get take() { return page.take; },
        get record() { return page.record; },
        get lastRender() { return page.lastRender ?? null; },
        state: () => ({
            source: page.source ? page.source.kind : null, paused: page.paused,
            recording: Boolean(page.recorder), rendering: Boolean(page.rendering),
            width: page.canvas.width, height: page.canvas.height, frames: page.stats.frames,
            fps: page.stats.fps, status: ui.status.textContent,
        }),
        // Mean milliseconds a frame in the effect's call and in the page's own work after it.
        stats: () => {
            const s = page.stats, n = Math.max(1, s.measured);
            return { frames: s.frames, fps: s.fps, processMs: s.processMs / n, pageMs: s.pageMs / n };
        },
        resetStats: () => Object.assign(page.stats, { processMs: 0, pageMs: 0, measured: 0 }),
        nextFrame,
        pause: setPaused,
        // From now on, every drawn frame's record, and every `every`-th frame's pixels (RGBA,
        // rows from the top; 0 keeps none).
        collect: (every = 0) => {
            page.collecting = { records: [], frames: new Map(), every };
        },
        // What was collected: { records, frames: [indices] }; collection stops.
        collected: () => {
            const c = page.collecting ?? { records: [], frames: new Map() };
            page.collecting = null;
            page.lastCollected = c;
            return { records: c.records, frames: [...c.frames.keys()] };
        },
        // A collected frame's pixels as base64.
        collectedFrame: (index) => {
            const data = page.lastCollected?.frames.get(index);
            if (!data) return null;
            let text = '';
            for (let at = 0; at < data.length; at += 0x8000)
                text += String.fromCharCode(...data.subarray(at, at + 0x8000));
            return btoa(text);
        },
    };
}

async function main() {
    wire();
    fillPresetList();
    const formats = await renderFormats().catch(() => []);
    ui.renderFormat.replaceChildren(...formats.map((f) => new Option(f.label, f.id)));
    if (!formats.length) ui.renderFormat.append(new Option('no encoder in this browser', ''));
    if (!recordingType()) ui.record.disabled = true;
    say('Starting the effect\u2026');
    const demo = new DemoSource();
    await startEffect(demo.width, demo.height);
    page.controls = new Controls(page.effect, ui.controls, say, valuesChanged);
    await useSource(demo, 'open a clip or a picture, drop one here, or start the camera');
    if (location.hash.length > 1 && page.controls.applyHash(location.hash)) say('The look from the address');
    showTake();
    requestAnimationFrame(loop);
    return true;
}

// Resolves true once the effect runs, false when it cannot (the status line says why).
const ready = main().catch((e) => {
    say(e.message || String(e), true);
    return false;
});
window.kxPage = scriptHandle(ready);
