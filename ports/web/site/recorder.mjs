// Live recording of the effect's canvas with the source's sound (MediaRecorder): WebM with VP9 or
// VP8 and Opus where the browser has it, MP4 where it offers that instead.

const kTypes = [
    ['video/webm;codecs=vp9,opus', 'webm'],
    ['video/webm;codecs=vp8,opus', 'webm'],
    ['video/webm', 'webm'],
    ['video/mp4;codecs=avc1,mp4a', 'mp4'],
    ['video/mp4', 'mp4'],
];

// The first type this browser records, as [mimeType, extension], or null.
export function recordingType() {
    if (typeof MediaRecorder === 'undefined') return null;
    return kTypes.find(([type]) => MediaRecorder.isTypeSupported(type)) ?? null;
}

export class LiveRecorder {
    // canvas: the effect's; audioTrack: the source's sound or null; done(blob, extension)
    constructor(canvas, audioTrack, done, failed) {
        const type = recordingType();
        if (!type) throw new Error('this browser cannot record a canvas (no MediaRecorder)');
        const [mimeType, extension] = type;
        const stream = canvas.captureStream();
        if (audioTrack) stream.addTrack(audioTrack);
        this.stream = stream;
        this.extension = extension;
        this.started = performance.now();
        this.chunks = [];
        const pixels = canvas.width * canvas.height;
        this.recorder = new MediaRecorder(stream, {
            mimeType,
            videoBitsPerSecond: Math.max(2e6, Math.min(2.5e7, pixels * 30 * 0.25)),
            audioBitsPerSecond: 128000,
        });
        this.recorder.addEventListener('dataavailable', (e) => {
            if (e.data && e.data.size) this.chunks.push(e.data);
        });
        this.recorder.addEventListener('stop', () => {
            // The canvas's track is ours; the sound's track belongs to its source.
            for (const track of stream.getVideoTracks()) track.stop();
            done(new Blob(this.chunks, { type: mimeType }), extension);
        });
        this.recorder.addEventListener('error', (e) => failed(e.error || e));
        this.recorder.start(1000);
    }

    get seconds() { return (performance.now() - this.started) / 1000; }
    stop() {
        if (this.recorder.state !== 'inactive') this.recorder.stop();
    }
}

export function clockText(seconds) {
    const s = Math.floor(seconds);
    return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}
