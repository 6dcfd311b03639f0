// The tracks of an effect as files: a take gathers every frame the effect draws while it runs,
// written by the blob outputs' own writers inside the module (JSON lines, CSV, After Effects
// keyframe text, the Blender script), so the files are what kx_host render --blobs-out writes
// for the same frames. And the JSON line of the last frame, as the blob outputs write it.
//
//   import { trackTake } from './kelvo_nexara_tracks.mjs';
//   const take = trackTake(effect);
//   take.start(); ... frames ...; take.stop();
//   const csv = take.read('csv');     // null, with take.message saying why, when there is none
//
// Nothing here throws: every call answers with a value.

export const kTrackKinds = ['jsonl', 'csv', 'aftereffects', 'blender'];

// The file names kx_host's outputs are usually given, for downloads.
export const kTrackFileNames = {
    jsonl: 'tracks.jsonl',
    csv: 'tracks.csv',
    aftereffects: 'tracks_aftereffects.txt',
    blender: 'tracks_blender.py',
};

class TrackTake {
    constructor(effect) {
        this._effect = effect;
        this.message = '';
    }

    // The effect's module and id while it lives (the effect module keeps them for its own calls).
    _call(name, type, types, args, failed) {
        const module = this._effect && this._effect._module;
        if (!module) {
            this.message = 'the effect was destroyed';
            return failed;
        }
        try {
            return module.ccall(name, type, ['number', ...types], [this._effect._id, ...args]);
        } catch (e) {
            this.message = 'Kelvo Nexara failed inside ' + name + ': ' + e;
            return failed;
        }
    }

    _said() {
        return this._call('kx_web_tracks_message', 'string', [], [], '') || '';
    }

    // Starts a take; an earlier take's files are dropped. True when every writer opened.
    start() {
        const ok = this._call('kx_web_tracks_start', 'number', [], [], 0) === 1;
        this.message = ok ? '' : this._said() || this.message;
        return ok;
    }

    // Stops the take and puts its files in place. True when every writer finished.
    stop() {
        const ok = this._call('kx_web_tracks_stop', 'number', [], [], 0) === 1;
        this.message = ok ? '' : this._said() || this.message;
        return ok;
    }

    get running() {
        return this._call('kx_web_tracks_running', 'number', [], [], 0) === 1;
    }

    // Frames in the running or the last take.
    get frames() {
        return Math.max(0, this._call('kx_web_tracks_frames', 'number', [], [], 0));
    }

    // The last finished take's file of `kind` ('jsonl', 'csv', 'aftereffects', 'blender') as
    // text, or null (message says why).
    read(kind) {
        if (this._call('kx_web_tracks_read', 'number', ['string'], [String(kind)], 0) !== 1) {
            this.message = this._said() || this.message;
            return null;
        }
        this.message = '';
        return this._said();
    }

    // The last drawn frame's record as the JSON lines' line (without its new line), '' before.
    lastLine() {
        const text = this._call('kx_web_record', 'string', [], [], '') || '';
        return text.endsWith('\n') ? text.slice(0, -1) : text;
    }
}

// The take of `effect` (an effect from create() of kelvo_nexara.mjs).
export function trackTake(effect) {
    return new TrackTake(effect);
}
