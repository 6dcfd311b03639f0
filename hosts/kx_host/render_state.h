// What a render says about itself to the plug-in it runs, through the process environment the
// plug-in reads: KELVO_NEXARA_RENDER is "running" from the start of a render until every output
// of it is in place, then "done". Kelvo Nexara's track files (--blobs-out) are put in place when
// its instance ends; while the render says "running" (it was stopped or failed) they are
// removed instead, so the earlier ones stay as the render's other outputs do.
#pragma once

namespace kx {

void markRenderRunning();
void markRenderDone();

}  // namespace kx
