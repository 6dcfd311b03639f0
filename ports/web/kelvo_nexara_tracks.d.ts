// The tracks of an effect as files: kelvo_nexara_tracks.mjs.
import type { NexaraEffect } from './kelvo_nexara.mjs';

export type TrackKind = 'jsonl' | 'csv' | 'aftereffects' | 'blender';

export const kTrackKinds: TrackKind[];
/** The usual file names: tracks.jsonl, tracks.csv, tracks_aftereffects.txt, tracks_blender.py. */
export const kTrackFileNames: Record<TrackKind, string>;

/**
 * A take of the tracks: from start() to stop(), every frame the effect draws goes to the blob
 * outputs' own writers, and the finished files are what `kx_host render --blobs-out` writes for
 * the same frames.
 */
export interface TrackTake {
    /** Starts a take (an earlier take's files are dropped). False when a writer did not open. */
    start(): boolean;
    /** Stops the take and puts its files in place. False when a writer failed. */
    stop(): boolean;
    readonly running: boolean;
    /** Frames in the running or the last take. */
    readonly frames: number;
    /** The last finished take's file as text, or null (message says why). */
    read(kind: TrackKind): string | null;
    /** The last drawn frame's record as its JSON line (no new line), '' before the first. */
    lastLine(): string;
    /** Why the last call failed ('' when it did not). */
    readonly message: string;
}

export function trackTake(effect: NexaraEffect): TrackTake;
