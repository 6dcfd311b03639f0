// "Render the whole clip": every frame of an opened clip through a fresh effect at the clip's
// own frame times (the clip's time of each frame, the first at 0, as kx_host render gives it),
// however long each frame takes, encoded with WebCodecs (VideoEncoder, AudioEncoder) and written
// with the clip's sound into WebM or MP4 by the muxer (mediabunny, loaded only when a render
// starts). The frames come from the clip's own packets, decoded one by one, so none is skipped
// or shown twice.

let muxer = null;
function loadMuxer() {
    if (!muxer) muxer = import('./vendor/mediabunny.mjs');
    return muxer;
}

// What the render writes: the container, its video codecs in order of preference, and the
// audio codec in the muxer's names and WebCodecs' strings.
const kFormats = {
    webm: {
        label: 'WebM (VP9, Opus)', extension: 'webm', type: 'video/webm',
        video: [['vp9', 'vp09.00.40.08'], ['vp8', 'vp8']],
        audio: [['opus', 'opus']],
    },
    mp4: {
        label: 'MP4 (H.264)', extension: 'mp4', type: 'video/mp4',
        video: [['avc', 'avc1.640028'], ['avc', 'avc1.42E028']],
        audio: [['aac', 'mp4a.40.2'], ['opus', 'opus']],
    },
};

// Bits a second for a picture size and rate: plenty for thin glowing lines on dark ground.
function videoBitrate(width, height, fps) {
    return Math.round(Math.max(1e6, Math.min(4e7, width * height * fps * 0.5)));
}

async function pickVideo(format, width, height, fps) {
    if (typeof VideoEncoder === 'undefined') return null;
    for (const [name, codec] of format.video) {
        const config = { codec, width, height, bitrate: videoBitrate(width, height, fps),
                         framerate: fps, latencyMode: 'quality' };
        if (name === 'avc') config.avc = { format: 'avc' };
        try {
            if ((await VideoEncoder.isConfigSupported(config)).supported) return { name, config };
        } catch { /* a codec string this browser does not know */ }
    }
    return null;
}

async function pickAudio(format, sampleRate, numberOfChannels) {
    if (typeof AudioEncoder === 'undefined') return null;
    for (const [name, codec] of format.audio) {
        const config = { codec, sampleRate, numberOfChannels, bitrate: 160000 };
        try {
            if ((await AudioEncoder.isConfigSupported(config)).supported) return { name, config };
        } catch { /* unknown here */ }
    }
    return null;
}

// The formats this browser can write: [{ id, label }], the first the default.
export async function renderFormats() {
    const out = [];
    for (const [id, format] of Object.entries(kFormats))
        if (await pickVideo(format, 640, 480, 30)) out.push({ id, label: format.label });
    return out;
}

// The clip's sound, decoded and resampled to 48 kHz by the browser (whatever it plays), or null.
async function clipSound(file) {
    try {
        const context = new OfflineAudioContext(2, 48000, 48000);
        const buffer = await context.decodeAudioData(await file.arrayBuffer());
        return buffer.length ? buffer : null;
    } catch {
        return null;  // no sound, or none this browser decodes
    }
}

// Encodes `buffer` up to `seconds` into `source` (an EncodedAudioPacketSource); the packets'
// promises go into `pending` (the muxer takes them once the video is there too).
async function encodeSound(mb, buffer, seconds, pick, source, pending) {
    let failure = null;
    const encoder = new AudioEncoder({
        output: (chunk, meta) => pending.push(source.add(mb.EncodedPacket.fromEncodedChunk(chunk), meta)),
        error: (e) => { failure = e; },
    });
    encoder.configure(pick.config);
    const rate = buffer.sampleRate, channels = pick.config.numberOfChannels;
    const total = Math.min(buffer.length, Math.round(seconds * rate));
    const step = rate / 10;  // a tenth of a second a chunk
    for (let at = 0; at < total && !failure; at += step) {
        const frames = Math.min(step, total - at);
        const planes = new Float32Array(frames * channels);
        for (let c = 0; c < channels; ++c)
            planes.set(buffer.getChannelData(Math.min(c, buffer.numberOfChannels - 1))
                           .subarray(at, at + frames), c * frames);
        const data = new AudioData({ format: 'f32-planar', sampleRate: rate, numberOfFrames: frames,
                                     numberOfChannels: channels, timestamp: Math.round(at / rate * 1e6),
                                     data: planes });
        encoder.encode(data);
        data.close();
    }
    await encoder.flush();
    encoder.close();
    if (failure) throw new Error('the audio encoder failed: ' + (failure.message || failure));
}

// A new task of the page's event loop (not a timer: no clamping).
function nextTask() {
    return new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
            channel.port1.close();
            resolve();
        };
        channel.port2.postMessage(null);
    });
}

// Renders `file` whole. `startEffect(width, height)` resolves to a fresh effect with the
// page's values set (on its own canvas, `effect` then drawn into its canvas); `onFrame(effect,
// index)` after each frame is drawn (tracks, the view); `progress(done, total)`; `cancelled()`
// polled between frames. Resolves to { blob, name, frames, seconds, sound } or throws an Error
// whose message is one line for the page.
export async function renderClip({ file, formatId, startEffect, onFrame, progress, cancelled }) {
    const format = kFormats[formatId] ?? kFormats.webm;
    const mb = await loadMuxer().catch((e) => {
        throw new Error('the muxer did not load: ' + e.message);
    });
    const input = new mb.Input({ source: new mb.BlobSource(file), formats: mb.ALL_FORMATS });
    let videoTrack;
    try {
        videoTrack = await input.getPrimaryVideoTrack();
    } catch {
        throw new Error(`'${file.name}' is in a container the render cannot read`);
    }
    if (!videoTrack) throw new Error(`'${file.name}' has no video`);
    if (!(await videoTrack.canDecode()))
        throw new Error(`this browser cannot decode '${file.name}' frame by frame ` +
                        `(${videoTrack.codec ?? 'unknown codec'})`);
    const width = videoTrack.displayWidth, height = videoTrack.displayHeight;
    const stats = await videoTrack.computePacketStats();
    const total = stats.packetCount;
    const fps = stats.averagePacketRate > 0 ? stats.averagePacketRate : 30;
    const video = await pickVideo(format, width, height, Math.round(fps));
    if (!video) throw new Error(`this browser cannot encode ${format.label} at ${width}x${height}`);

    const sound = await clipSound(file);
    const audio = sound ? await pickAudio(format, sound.sampleRate, Math.min(2, sound.numberOfChannels))
                        : null;

    const output = new mb.Output({
        format: formatId === 'mp4' ? new mb.Mp4OutputFormat({ fastStart: 'in-memory' })
                                   : new mb.WebMOutputFormat(),
        target: new mb.BufferTarget(),
    });
    const videoSource = new mb.EncodedVideoPacketSource(video.name);
    output.addVideoTrack(videoSource, { frameRate: fps });
    let audioSource = null;
    if (audio) {
        audioSource = new mb.EncodedAudioPacketSource(audio.name);
        output.addAudioTrack(audioSource);
    }
    await output.start();

    const { effect, canvas } = await startEffect(width, height);
    const gl = canvas.getContext('webgl2');
    const pending = [];
    if (audio) await encodeSound(mb, sound, await videoTrack.computeDuration(), audio, audioSource, pending);
    let failure = null;
    const encoder = new VideoEncoder({
        output: (chunk, meta) => pending.push(videoSource.add(mb.EncodedPacket.fromEncodedChunk(chunk), meta)),
        error: (e) => { failure = e; },
    });
    encoder.configure(video.config);

    // An upright picture for clips stored turned (phones): drawn turned into a canvas.
    const upright = videoTrack.rotation ? new OffscreenCanvas(width, height) : null;
    const uprightContext = upright ? upright.getContext('2d') : null;

    const sink = new mb.VideoSampleSink(videoTrack);
    let first = null, frames = 0, end = 0;
    try {
        for await (const sample of sink.samples()) {
            if (cancelled() || failure) {
                sample.close();
                break;
            }
            if (first === null) first = sample.timestamp;
            const at = sample.timestamp - first;
            const timeMs = Math.round(at * 1e6) / 1000;
            let picture;
            if (upright) {
                uprightContext.clearRect(0, 0, width, height);
                sample.draw(uprightContext, 0, 0);
                picture = upright;
            } else {
                picture = sample.toVideoFrame();
            }
            const drawn = effect.process(picture, timeMs);
            if (picture !== upright) picture.close();
            const duration = Math.max(1, Math.round(sample.duration * 1e6));
            sample.close();
            if (!drawn) throw new Error(`frame ${frames + 1} was not drawn: ${effect.lastError}`);
            const out = new VideoFrame(canvas, { timestamp: Math.round(at * 1e6), duration });
            encoder.encode(out, { keyFrame: frames % 120 === 0 });
            out.close();
            onFrame(effect, frames);
            ++frames;
            // The GPU finishes the frame and the page's task ends before the next frame, so
            // that the tracks' read-back of this frame is there for the next one (a WebGL fence
            // is seen signalled only in a later task), as in kx_host: the tracks never lag
            // further behind on a slow machine, and every render of a clip is the same.
            gl.finish();
            await nextTask();
            end = at + duration / 1e6;
            progress(frames, total);
            // Frames wait for the encoder rather than pile up in memory.
            while (encoder.encodeQueueSize > 4) await new Promise((r) => setTimeout(r, 5));
        }
        await encoder.flush();
        await Promise.all(pending);
        if (failure) throw new Error('the video encoder failed: ' + (failure.message || failure));
        if (cancelled()) {
            await output.cancel();
            return null;
        }
        await output.finalize();
    } finally {
        if (encoder.state !== 'closed') encoder.close();
        input.dispose?.();
    }
    const base = file.name.replace(/\.[^.]*$/, '') || 'clip';
    return {
        blob: new Blob([output.target.buffer], { type: format.type }),
        name: `${base}_kelvo_nexara.${format.extension}`,
        frames, seconds: end, sound: Boolean(audio), effect,
    };
}
