// Counts the WebGL objects alive in the page: every create* and fenceSync of WebGL2 made, less
// every delete* of one. Installed before the module makes its context, so that nothing it makes
// goes uncounted.
const kKinds = ['Texture', 'Framebuffer', 'Renderbuffer', 'Buffer', 'Program', 'Shader',
                'VertexArray', 'Sampler', 'Query', 'TransformFeedback'];

export const live = {};

export function install() {
    if (globalThis.__kxCounting) return;
    globalThis.__kxCounting = true;
    const proto = WebGL2RenderingContext.prototype;
    for (const kind of [...kKinds, 'Sync']) live[kind] = 0;
    for (const kind of kKinds) {
        const make = proto[`create${kind}`], drop = proto[`delete${kind}`];
        proto[`create${kind}`] = function (...args) {
            const made = make.apply(this, args);
            if (made) ++live[kind];
            return made;
        };
        proto[`delete${kind}`] = function (object, ...args) {
            // WebGL ignores a null and a deleted object; only a live one counts.
            const is = proto[`is${kind}`];
            if (object && is.call(this, object)) --live[kind];
            return drop.call(this, object, ...args);
        };
    }
    const fence = proto.fenceSync, dropSync = proto.deleteSync;
    proto.fenceSync = function (...args) {
        const made = fence.apply(this, args);
        if (made) ++live.Sync;
        return made;
    };
    proto.deleteSync = function (sync) {
        if (sync && this.isSync(sync)) --live.Sync;
        return dropSync.call(this, sync);
    };
}

// The kinds with objects alive, e.g. { Texture: 2 } (empty when none is).
export function alive() {
    return Object.fromEntries(Object.entries(live).filter(([, n]) => n !== 0));
}
