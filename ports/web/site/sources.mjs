// What the effect is drawn from: the camera, a clip or a picture the user opened or dropped, or
// the built-in demo (bright squares moving over a dark gradient, as the plug-in's tests use).
// Each source says its size, gives the picture to draw (`element`), whether a new picture is
// there, and the sound a recording takes (a MediaStreamTrack, or none).

export class DemoSource {
    constructor(width = 640, height = 360) {
        this.kind = 'demo';
        this.label = 'the demo';
        this.canvas = document.createElement('canvas');
        this.canvas.width = width;
        this.canvas.height = height;
        this.g = this.canvas.getContext('2d');
        this.width = width;
        this.height = height;
    }

    get element() { return this.canvas; }
    ready() { return true; }

    // The picture at `ms` of the demo's time: four squares on their own paths.
    draw(ms) {
        const { g, width: w, height: h } = this;
        const t = ms / 1000;
        const sky = g.createLinearGradient(0, 0, 0, h);
        sky.addColorStop(0, '#141c2c');
        sky.addColorStop(1, '#06070a');
        g.fillStyle = sky;
        g.fillRect(0, 0, w, h);
        const side = Math.round(h * 0.14);
        const paths = [[0.25, 0.35, 0.9, 0.0], [0.7, 0.3, 0.6, 1.3], [0.45, 0.7, 1.2, 2.1],
                       [0.8, 0.72, 0.75, 3.4]];
        g.fillStyle = '#f2f2f2';
        for (const [cx, cy, speed, phase] of paths) {
            const x = (cx + 0.18 * Math.sin(t * speed + phase)) * w;
            const y = (cy + 0.12 * Math.cos(t * speed * 1.3 + phase)) * h;
            g.fillRect(Math.round(x - side / 2), Math.round(y - side / 2), side, side);
        }
    }

    audioTrack() { return null; }
    stop() {}
}

// A still picture: drawn as it is every frame.
export class PictureSource {
    constructor(bitmap, name) {
        this.kind = 'picture';
        this.label = name;
        this.bitmap = bitmap;
        this.width = bitmap.width;
        this.height = bitmap.height;
    }

    get element() { return this.bitmap; }
    ready() { return true; }
    draw() {}
    audioTrack() { return null; }
    stop() { this.bitmap.close(); }
}

// A video element: the camera's stream or a clip. New pictures are counted with
// requestVideoFrameCallback, so each one is drawn once.
class VideoSource {
    constructor(video, kind, label) {
        this.kind = kind;
        this.label = label;
        this.video = video;
        this.fresh = false;
        this._watch = () => {
            this.fresh = true;
            this._handle = this.video.requestVideoFrameCallback(this._watch);
        };
        this._handle = video.requestVideoFrameCallback(this._watch);
    }

    get element() { return this.video; }
    get width() { return this.video.videoWidth; }
    get height() { return this.video.videoHeight; }
    ready() { return this.video.readyState >= 2 && this.video.videoWidth > 0; }
    // True once for every new picture.
    takeFresh() {
        const fresh = this.fresh;
        this.fresh = false;
        return fresh;
    }
    draw() {}

    stop() {
        this.video.cancelVideoFrameCallback(this._handle);
        this.video.pause();
    }
}

export class CameraSource extends VideoSource {
    constructor(video, stream, label) {
        super(video, 'camera', label);
        this.stream = stream;
    }

    audioTrack() { return this.stream.getAudioTracks()[0] ?? null; }

    stop() {
        super.stop();
        for (const track of this.stream.getTracks()) track.stop();
        this.video.srcObject = null;
    }
}

export class ClipSource extends VideoSource {
    constructor(video, file, audio) {
        super(video, 'clip', file.name);
        this.file = file;
        this.url = video.src;
        this.audio = audio;  // { context, destination, speakers } or null
    }

    audioTrack() {
        return this.audio ? this.audio.destination.stream.getAudioTracks()[0] ?? null : null;
    }

    setHeard(heard) {
        if (this.audio) this.audio.speakers.gain.value = heard ? 1 : 0;
    }

    stop() {
        super.stop();
        this.video.removeAttribute('src');
        this.video.load();
        URL.revokeObjectURL(this.url);
        if (this.audio) this.audio.context.close();
    }
}

function newVideo() {
    const video = document.createElement('video');
    video.playsInline = true;
    video.muted = true;
    return video;
}

// Why a camera could not be had, in one line.
function cameraRefusal(error) {
    switch (error && error.name) {
        case 'NotAllowedError':
        case 'SecurityError':
            return 'The camera was refused: allow it in the browser\'s settings for this page, ' +
                   'or open a clip';
        case 'NotFoundError':
        case 'OverconstrainedError':
            return 'No camera was found: open a clip or a picture instead';
        case 'NotReadableError':
            return 'The camera is busy in another program';
        default:
            return 'The camera could not start: ' + (error && error.message || error);
    }
}

// The camera `deviceId` (the first when empty) at 640x480 if it offers it, with its
// microphone when `sound`. Resolves to { source } or { refusal } (one line).
export async function openCamera(deviceId, sound) {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia)
        return { refusal: 'This browser gives pages no camera (it needs https or localhost)' };
    const video = {
        width: { ideal: 640 }, height: { ideal: 480 },
        ...(deviceId ? { deviceId: { exact: deviceId } } : {}),
    };
    let stream = null, note = '';
    try {
        stream = await navigator.mediaDevices.getUserMedia({ video, audio: Boolean(sound) });
    } catch (error) {
        if (!sound || error.name === 'NotAllowedError' && !(await hasMicrophone()))
            return { refusal: cameraRefusal(error) };
        // The camera alone, when the microphone is what failed.
        try {
            stream = await navigator.mediaDevices.getUserMedia({ video });
            note = 'no microphone: recordings are silent';
        } catch (again) {
            return { refusal: cameraRefusal(again) };
        }
    }
    const element = newVideo();
    element.srcObject = stream;
    await element.play().catch(() => {});
    const track = stream.getVideoTracks()[0];
    return { source: new CameraSource(element, stream, track ? track.label : 'camera'), note };
}

async function hasMicrophone() {
    try {
        return (await navigator.mediaDevices.enumerateDevices()).some((d) => d.kind === 'audioinput');
    } catch {
        return false;
    }
}

// The cameras the browser names (labels come once the camera was allowed).
export async function listCameras() {
    try {
        return (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput');
    } catch {
        return [];
    }
}

// A clip or a picture from a file. Resolves to { source } or { refusal }.
export async function openFile(file, sound) {
    if (file.type.startsWith('image/') || /\.(png|jpe?g|gif|webp|bmp|avif)$/i.test(file.name)) {
        try {
            const bitmap = await createImageBitmap(file, { premultiplyAlpha: 'none',
                                                          colorSpaceConversion: 'none' });
            return { source: new PictureSource(bitmap, file.name) };
        } catch {
            return { refusal: `'${file.name}' is not a picture this browser can read` };
        }
    }
    const video = newVideo();
    video.loop = true;
    video.src = URL.createObjectURL(file);
    const loaded = await new Promise((resolve) => {
        video.addEventListener('loadeddata', () => resolve(true), { once: true });
        video.addEventListener('error', () => resolve(false), { once: true });
    });
    if (!loaded || !video.videoWidth) {
        URL.revokeObjectURL(video.src);
        return { refusal: `'${file.name}' is not a clip or a picture this browser plays` };
    }
    // The clip's sound through Web Audio: to the speakers (when heard) and to recordings.
    let audio = null;
    try {
        const context = new AudioContext();
        const input = context.createMediaElementSource(video);
        const speakers = context.createGain();
        speakers.gain.value = sound ? 1 : 0;
        const destination = context.createMediaStreamDestination();
        input.connect(speakers).connect(context.destination);
        input.connect(destination);
        video.muted = false;
        audio = { context, speakers, destination };
    } catch {
        audio = null;
    }
    await video.play().catch(() => {});
    return { source: new ClipSource(video, file, audio) };
}
