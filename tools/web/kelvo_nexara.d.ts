// Kelvo Nexara in the browser: the ES module kelvo_nexara.mjs.

/** Why create() could not start the effect. */
export type NexaraErrorReason =
    | 'no-webgl2'         // the browser gave the canvas no WebGL2 context
    | 'no-float-targets'  // WebGL2 without EXT_color_buffer_float or OES_texture_float_linear
    | 'bad-canvas'        // not a canvas, or a canvas without pixels
    | 'module'            // the module or its wasm did not load or start
    | 'effect';           // the plug-in refused to start on this canvas (its message says why)

export class NexaraError extends Error {
    readonly name: 'NexaraError';
    readonly reason: NexaraErrorReason;
}

/** One parameter as the plug-in lists it, in its order. */
export interface NexaraParam {
    index: number;
    /** The name presets store ("Blob_Source"). */
    name: string;
    /** The name hosts show ("Blob Source"). */
    displayName: string;
    /** "Blobs", "Network", "Motion", "Look", "Debris", "Subject" or "Output". */
    group: string;
    type: 'range' | 'option';
    /** A range's bounds; an option's indices (0 .. labels.length - 1). */
    min: number;
    max: number;
    /** A range's default value; an option's default index. */
    default: number;
    /** An option's labels, in index order (empty for a range). */
    labels: string[];
    /** What the parameter does. */
    help: string;
}

/** One tracked blob of a frame, as the blob outputs' JSON lines carry it. */
export interface NexaraBlob {
    /** Stays the same while the blob is tracked; never reused. */
    id: number;
    /** The id as TUIO senders number it (unique across senders). */
    session: number;
    /** Centre and size as parts of the picture, from its top left corner (y down). */
    x: number;
    y: number;
    w: number;
    h: number;
    /** The same in output pixels. */
    x_px: number;
    y_px: number;
    w_px: number;
    h_px: number;
    /** Of the detection last matched, as a part of the picture (0 .. 1). */
    area: number;
    /** Fade weight: rises from 0 as a blob enters, falls to 0 before it leaves. */
    alpha: number;
    /** Seconds of the page's time since the blob entered. */
    age: number;
    /** Velocity of the detected centre per second, as parts of the picture and in pixels. */
    vx: number;
    vy: number;
    vx_px: number;
    vy_px: number;
    /** Its change per second, likewise. */
    ax: number;
    ay: number;
    ax_px: number;
    ay_px: number;
}

/** What one processed frame gives the page (the JSON lines' record). */
export interface NexaraFrameRecord {
    /** The effect's processed frames, from 0. */
    frame: number;
    /** Seconds of the page's time since the effect's first frame (as the plug-in's clip time). */
    time: number;
    /** The frame whose picture the detections come from (-1 before the first). */
    detections_frame: number;
    /** frame - detections_frame (-1 before the first): the GPU is read back without waiting. */
    lag: number;
    /** The output size in pixels. */
    width: number;
    height: number;
    /** The tracks, in order of creation. */
    blobs: NexaraBlob[];
    /** Ids new in this frame, and ids gone since the previous frame. */
    enter: number[];
    leave: number[];
}

/** A picture the effect takes straight into its input texture. */
export type NexaraSource =
    | HTMLVideoElement
    | HTMLCanvasElement
    | OffscreenCanvas
    | HTMLImageElement
    | ImageBitmap
    | VideoFrame
    | ImageData;

export interface NexaraOptions {
    /** Keep the last frame in the canvas after the page's task (toDataURL, screenshots). */
    preserveDrawingBuffer?: boolean;
}

export interface NexaraEffect {
    /** The plug-in's 24 parameters, from the plug-in itself. */
    params(): NexaraParam[];
    /**
     * Sets a parameter by name, display name or either in other case. A range takes a number
     * inside its range; an option one of its labels (any case) or its index.
     * Returns null when set, else why the value was refused (the valid values named).
     */
    setParam(name: string, value: number | string): string | null;
    /**
     * Draws the effect of `source` into the canvas at the page's time in milliseconds
     * (performance.now() when left out). False when nothing was drawn: a video without a
     * frame yet, a lost context, a destroyed effect, or an error said in lastError.
     */
    process(source: NexaraSource, timeMs?: number): boolean;
    /** Called after every frame drawn with its record; returns the function that stops it. */
    onFrame(callback: (record: NexaraFrameRecord) => void): () => void;
    /** New canvas and output size. Null when done, else why not. */
    resize(width: number, height: number): string | null;
    /** Releases every GL object the effect made. */
    destroy(): void;
    /** Why the last process() drew nothing ('' after a frame drawn). */
    readonly lastError: string;
    /**
     * Whether process() draws the effect. False while the effect is built again after a
     * restored WebGL context (process() then shows the picture as it comes and calls no
     * onFrame callback), while the context is lost, and once destroyed.
     */
    readonly drawing: boolean;
    readonly width: number;
    readonly height: number;
}

/**
 * The effect on a canvas, at the canvas's size. Resolves once the module is loaded and the
 * effect's programs are built, so that the first frame processed is the effect's; the build runs
 * a part at a time between the page's tasks, and the page stays responsive meanwhile. Rejects
 * with a NexaraError when the browser cannot run it.
 */
export function create(
    canvas: HTMLCanvasElement | OffscreenCanvas,
    options?: NexaraOptions,
): Promise<NexaraEffect>;
