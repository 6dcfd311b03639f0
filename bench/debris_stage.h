// The debris stage of the pipeline benchmark: one instance of the effect built into the
// benchmark, with 96 live pieces placed in its debris state, timed by the pass timers beside
// the main stage of the same frames; once with the tile lists and once visiting every piece.
#pragma once

namespace kx::bench {

// Prints the table and the ratios; false when it could not run. everyPiece adds the draw that
// visits all 96 pieces in every pixel (slow: tens of seconds a frame on a software renderer).
bool runDebrisStage(int frames, bool everyPiece);

}  // namespace kx::bench
