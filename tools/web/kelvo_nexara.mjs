// Kelvo Nexara in the browser: the effect on a canvas's WebGL2 context, its pictures taken
// straight from a video, a canvas, an ImageBitmap, a VideoFrame or ImageData, and the tracked
// blobs of every frame handed to the page. The effect itself is the plug-in's own code, compiled
// to WebAssembly and driven through its plugMain as every host drives it.
//
//   import { create } from './kelvo_nexara.mjs';
//   const fx = await create(canvas);            // once it draws; rejects with a NexaraError
//   fx.setParam('Blob Source', 'Bright');       // null, or why the value was refused
//   fx.onFrame((record) => console.log(record.blobs));
//   requestAnimationFrame(function frame(t) { fx.process(video, t); requestAnimationFrame(frame); });
//
// Nothing here throws into the page: create rejects, the other calls answer with a value.
import createNexaraWasm from './kelvo_nexara_wasm.mjs';

// What the effect needs of WebGL2: float render targets for its analysis fields and linear
// filtering of 32-bit float textures (its float targets are made filterable, whether they are
// read filtered or not, and an unfilterable one reads as incomplete).
const kRequiredExtensions = ['EXT_color_buffer_float', 'OES_texture_float_linear'];

export class NexaraError extends Error {
    // reason: 'no-webgl2' | 'no-float-targets' | 'bad-canvas' | 'module' | 'effect'
    constructor(reason, message) {
        super(message);
        this.name = 'NexaraError';
        this.reason = reason;
    }
}

let wasm = null;  // the loaded module's promise, shared by every effect of the page

function loadWasm() {
    if (!wasm) {
        wasm = createNexaraWasm().then((module) => {
            const started = module.ccall('kx_web_start', 'string', [], []);
            if (started) throw new NexaraError('module', 'Kelvo Nexara did not start: ' + started);
            return module;
        }).catch((e) => {
            throw e instanceof NexaraError ? e
                : new NexaraError('module', 'the Kelvo Nexara module did not load: ' + e);
        });
        wasm.catch(() => { wasm = null; });  // a later create tries again
    }
    return wasm;
}

// The page's turn: resolves in a task of its own, queued behind the tasks already waiting (input,
// rendering, the page's own), with no timer's minimum delay.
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

// The picture's size, or null when it has no picture to give (a video before its first frame).
function sourceSize(source) {
    if (typeof HTMLVideoElement !== 'undefined' && source instanceof HTMLVideoElement) {
        // HAVE_CURRENT_DATA: a frame is there to be drawn.
        if (source.readyState < 2 || !source.videoWidth || !source.videoHeight) return null;
        return [source.videoWidth, source.videoHeight];
    }
    if (typeof VideoFrame !== 'undefined' && source instanceof VideoFrame)
        return source.displayWidth && source.displayHeight
            ? [source.displayWidth, source.displayHeight] : null;
    if (source && typeof source.width === 'number' && typeof source.height === 'number' &&
        (typeof HTMLCanvasElement !== 'undefined' && source instanceof HTMLCanvasElement ||
         typeof OffscreenCanvas !== 'undefined' && source instanceof OffscreenCanvas ||
         typeof ImageBitmap !== 'undefined' && source instanceof ImageBitmap ||
         typeof ImageData !== 'undefined' && source instanceof ImageData ||
         typeof HTMLImageElement !== 'undefined' && source instanceof HTMLImageElement))
        return source.width && source.height ? [source.width, source.height] : null;
    return undefined;  // not a picture source at all
}

class NexaraEffect {
    constructor(module, canvas, gl, context, id, options) {
        this._module = module;
        this._canvas = canvas;
        this._gl = gl;
        this._context = context;
        this._id = id;
        this._options = options;
        this._listeners = [];
        this._params = null;
        this._inputSize = [0, 0];
        this._lost = false;
        this._staging = null;
        this._building = null;  // the build under way between the page's tasks
        this.lastError = '';
        this._onLost = (event) => {
            event.preventDefault();  // lets the browser give the context back
            this._lost = true;
            this._inputSize = [0, 0];
            this._staging = null;  // gone with the context
            this._call('kx_web_context_lost', null, ['number'], [this._id]);
        };
        this._onRestored = () => {
            this._lost = false;
            for (const name of kRequiredExtensions) gl.getExtension(name);
            if (!this._call('kx_web_context_restored', 'number', ['number'], [this._id])) {
                this.lastError = this._error();
                return;
            }
            // Built again between the page's tasks; until then process() shows the picture as
            // it comes.
            this._build().catch((e) => { this.lastError = e.message; });
        };
        canvas.addEventListener('webglcontextlost', this._onLost);
        canvas.addEventListener('webglcontextrestored', this._onRestored);
    }

    // Calls into the module with the effect's context current; a failure inside the module is
    // kept as the last error and answered as `failed`.
    _call(name, type, types, args, failed = 0) {
        if (!this._module) return failed;
        try {
            return this._module.ccall(name, type, types, args);
        } catch (e) {
            this.lastError = 'Kelvo Nexara failed inside ' + name + ': ' + e;
            return failed;
        }
    }

    _error() {
        return this._call('kx_web_error', 'string', [], [], 'the effect is gone');
    }

    // Builds the effect's programs a part at a time, each part about 10 ms of the page's thread
    // (a compile or a program's first draw under way excepted), the page's turn between them.
    // Resolves true once the effect draws, false when the context was lost or the effect
    // destroyed meanwhile; rejects with a NexaraError when a program did not build. One build
    // at a time: a second call joins the one under way.
    _build() {
        if (!this._building) {
            this._building = (async () => {
                for (;;) {
                    if (!this._module || this._lost) return false;
                    const state = this._call('kx_web_build', 'number', ['number'], [this._id], -1);
                    if (state === 1) return true;
                    if (state !== 0) {
                        throw new NexaraError('effect', 'Kelvo Nexara could not start on this ' +
                                              'canvas: ' + (this._error() || this.lastError));
                    }
                    await nextTask();
                }
            })().finally(() => { this._building = null; });
        }
        return this._building;
    }

    // Whether process() draws the effect: false while it is being built again after a restored
    // context (process() then shows the picture as it comes), while the context is lost and
    // once destroyed.
    get drawing() {
        if (!this._module || this._lost) return false;
        return this._call('kx_web_drawing', 'number', ['number'], [this._id]) === 1;
    }

    // The plug-in's parameters as it lists them, in its order: name (as presets store it),
    // displayName, group, type ('range' or 'option'), min, max, default (an option's default
    // is its index), labels (an option's), help.
    params() {
        if (!this._params && this._module) {
            const text = this._call('kx_web_parameters', 'string', ['number'], [this._id], '');
            if (text) this._params = JSON.parse(text);
        }
        return this._params ? this._params.map((p) => ({ ...p, labels: [...p.labels] })) : [];
    }

    // A parameter by its name ("Blob_Source"), display name ("Blob Source") or either with
    // other case; a range takes a number inside its range, an option one of its labels (any
    // case) or its index. Null when set, else the refusal in words (the valid values named).
    setParam(name, value) {
        if (!this._module) return 'the effect was destroyed';
        const result = this._call('kx_web_set_param', 'number', ['number', 'string', 'string'],
                                  [this._id, String(name), String(value)], null);
        if (result === 1) return null;
        return result === null ? this.lastError : this._error();
    }

    // Draws the effect of `source` into the canvas at the page's time in milliseconds (the
    // effect's motion and fades follow it; performance.now() when not given). True when a frame
    // was drawn; false draws nothing: a video without a frame yet (nothing said), a lost
    // context, a destroyed effect, or an error, said in lastError.
    process(source, timeMs) {
        if (!this._module) {
            this.lastError = 'the effect was destroyed';
            return false;
        }
        if (this._lost) {
            this.lastError = 'the WebGL context is lost; the effect starts again when the ' +
                             'browser restores it';
            return false;
        }
        const size = sourceSize(source);
        if (size === null) {
            this.lastError = '';  // no frame yet: nothing to say
            return false;
        }
        if (size === undefined) {
            this.lastError = 'process() takes an HTMLVideoElement, HTMLCanvasElement, ' +
                             'ImageBitmap, VideoFrame or ImageData';
            return false;
        }
        const time = timeMs === undefined ? performance.now() : Number(timeMs);
        if (!Number.isFinite(time)) {
            this.lastError = 'process() needs a finite time in milliseconds';
            return false;
        }
        if (!this._upload(source, size)) return false;
        if (!this._call('kx_web_process', 'number', ['number', 'number', 'number', 'number'],
                        [this._id, size[0], size[1], time])) {
            this.lastError = this._error();
            return false;
        }
        this.lastError = '';
        if (this._listeners.length) {
            const text = this._call('kx_web_record', 'string', ['number'], [this._id], '');
            if (text) {
                const record = JSON.parse(text);
                for (const listener of [...this._listeners]) {
                    try {
                        listener(record);
                    } catch (e) {
                        // The page's own error, reported as the page's, not thrown into its loop.
                        if (typeof reportError === 'function') reportError(e); else console.error(e);
                    }
                }
            }
        }
        return true;
    }

    // The picture into the effect's input texture, straight from the element: rows turned to
    // GL's order (bottom first) and colour premultiplied by its alpha, as an FFGL effect takes
    // its input from any host; the source's own values, with no colour-space conversion.
    _upload(source, [width, height]) {
        const gl = this._gl;
        const name = this._call('kx_web_input_texture', 'number', ['number'], [this._id]);
        const texture = this._module.GL.textures[name];
        if (!texture) {
            this.lastError = 'the effect has no input texture';
            return false;
        }
        if (typeof ImageBitmap !== 'undefined' && source instanceof ImageBitmap)
            return this._uploadBitmap(source, width, height, texture);
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, texture);
        gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, null);
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
        gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
        gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
        gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
        let ok = true;
        try {
            if (this._inputSize[0] === width && this._inputSize[1] === height) {
                gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA,
                                 gl.UNSIGNED_BYTE, source);
            } else {
                gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA,
                              gl.UNSIGNED_BYTE, source);
                this._inputSize = [width, height];
            }
        } catch (e) {
            // A closed VideoFrame, a picture from another origin: nothing to draw from.
            this.lastError = 'the picture could not be read: ' + e.message;
            this._inputSize = [0, 0];
            ok = false;
        }
        // GL's defaults again: the page's own uploads to other contexts are never touched, and
        // this one belongs to the effect.
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
        gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
        gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.BROWSER_DEFAULT_WEBGL);
        gl.bindTexture(gl.TEXTURE_2D, null);
        return ok;
    }

    // An ImageBitmap keeps its own row order and alpha whatever the unpack switches say: its
    // rows come top first, premultiplied (unless it was made with premultiplyAlpha 'none'). It
    // goes into a texture of its own, and a framebuffer blit turns its rows into the input.
    _uploadBitmap(bitmap, width, height, input) {
        const gl = this._gl;
        if (!this._staging) {
            this._staging = { texture: gl.createTexture(), read: gl.createFramebuffer(),
                              draw: gl.createFramebuffer(), size: [0, 0] };
        }
        const staging = this._staging;
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, staging.texture);
        gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, null);
        try {
            if (staging.size[0] === width && staging.size[1] === height) {
                gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
            } else {
                gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
                staging.size = [width, height];
            }
        } catch (e) {
            this.lastError = 'the picture could not be read: ' + e.message;
            staging.size = [0, 0];
            gl.bindTexture(gl.TEXTURE_2D, null);
            return false;
        }
        if (this._inputSize[0] !== width || this._inputSize[1] !== height) {
            gl.bindTexture(gl.TEXTURE_2D, input);
            gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
            this._inputSize = [width, height];
        }
        gl.bindTexture(gl.TEXTURE_2D, null);
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, staging.read);
        gl.framebufferTexture2D(gl.READ_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, staging.texture, 0);
        gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, staging.draw);
        gl.framebufferTexture2D(gl.DRAW_FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, input, 0);
        gl.blitFramebuffer(0, 0, width, height, 0, height, width, 0, gl.COLOR_BUFFER_BIT, gl.NEAREST);
        gl.bindFramebuffer(gl.READ_FRAMEBUFFER, null);
        gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, null);
        return true;
    }

    _dropStaging() {
        if (!this._staging) return;
        const gl = this._gl;
        gl.deleteTexture(this._staging.texture);
        gl.deleteFramebuffer(this._staging.read);
        gl.deleteFramebuffer(this._staging.draw);
        this._staging = null;
    }

    // Calls `callback(record)` after every frame drawn, with the frame's tracked blobs: the
    // fields and units of the blob outputs' JSON lines. Returns the function that stops it.
    onFrame(callback) {
        if (typeof callback !== 'function') return () => {};
        this._listeners.push(callback);
        return () => {
            this._listeners = this._listeners.filter((l) => l !== callback);
        };
    }

    // A new size for the canvas and the effect's output. Null when done, else why not.
    resize(width, height) {
        if (!this._module) return 'the effect was destroyed';
        const w = Math.floor(Number(width)), h = Math.floor(Number(height));
        if (!(w >= 1 && h >= 1)) return 'resize() needs a width and a height of at least 1';
        this._canvas.width = w;
        this._canvas.height = h;
        if (!this._call('kx_web_resize', 'number', ['number', 'number', 'number'],
                        [this._id, w, h]))
            return this._error();
        return null;
    }

    // Releases every GL object the effect made; the canvas keeps its (now empty) context.
    destroy() {
        if (!this._module) return;
        this._call('kx_web_destroy', 'number', ['number'], [this._id]);
        this._dropStaging();
        this._canvas.removeEventListener('webglcontextlost', this._onLost);
        this._canvas.removeEventListener('webglcontextrestored', this._onRestored);
        this._module.GL.deleteContext(this._context);
        this._listeners = [];
        this._module = null;
    }

    get width() { return this._canvas.width; }
    get height() { return this._canvas.height; }
}

// The effect on `canvas` (an HTMLCanvasElement or OffscreenCanvas that has no 2D context),
// drawing at the canvas's size. Resolves once the module is loaded and every program the effect
// may need is built, so that the first frame processed is the effect's (about 2 s on a CPU
// renderer): the build runs a part at a time between the page's tasks, and the page stays
// responsive meanwhile. Rejects with a NexaraError saying why when the browser cannot run it.
//   options.preserveDrawingBuffer: keep the last frame in the canvas after the page's task
//   (for toDataURL or screenshots; costs a copy a frame). Default false.
export async function create(canvas, options = {}) {
    if (!canvas || typeof canvas.getContext !== 'function')
        throw new NexaraError('bad-canvas', 'create() needs a canvas');
    const width = canvas.width, height = canvas.height;
    if (!(width >= 1 && height >= 1))
        throw new NexaraError('bad-canvas', `the canvas is ${width}x${height}: it needs at least one pixel`);
    const module = await loadWasm();
    let effect = null;
    try {
        effect = startOn(module, canvas, width, height, options);
        // A context lost meanwhile ends the wait: the effect starts again when it is restored.
        await effect._build();
        return effect;
    } catch (e) {
        if (effect) effect.destroy();
        if (e instanceof NexaraError) throw e;
        throw new NexaraError('module', 'Kelvo Nexara failed while starting: ' + e);
    }
}

function startOn(module, canvas, width, height, options) {
    const attributes = {
        majorVersion: 2, minorVersion: 0, alpha: true, depth: false, stencil: false,
        antialias: false, premultipliedAlpha: true,
        preserveDrawingBuffer: Boolean(options.preserveDrawingBuffer),
        powerPreference: 'default', failIfMajorPerformanceCaveat: false,
        enableExtensionsByDefault: false,
    };
    const context = module.GL.createContext(canvas, attributes);
    if (!context)
        throw new NexaraError('no-webgl2', 'this browser gives the canvas no WebGL2 context, ' +
                                           'which Kelvo Nexara needs');
    const gl = module.GL.getContext(context).GLctx;
    const missing = kRequiredExtensions.filter((name) => !gl.getExtension(name));
    if (missing.length) {
        module.GL.deleteContext(context);
        throw new NexaraError('no-float-targets',
            'this browser\'s WebGL2 cannot render into float textures (' + missing.join(', ') +
            ' missing), which Kelvo Nexara\'s analysis fields need');
    }
    const id = module.ccall('kx_web_create', 'number', ['number', 'number', 'number'],
                            [context, width, height]);
    if (!id) {
        const why = module.ccall('kx_web_error', 'string', [], []);
        module.GL.deleteContext(context);
        throw new NexaraError('effect', 'Kelvo Nexara could not start on this canvas: ' + why);
    }
    return new NexaraEffect(module, canvas, gl, context, id, options);
}
