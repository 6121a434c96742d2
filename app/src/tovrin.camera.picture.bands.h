// Picture work split into bands of rows and shared with a few helper
// threads. A per-pixel pass over a camera frame (the toolkit's colour-managed
// grey conversion above all) can take longer than a frame interval on one
// core; the bands are independent, so the caller and the helpers take them
// in turn and the pass finishes in a fraction of the time.
#pragma once

#include <functional>

namespace QELTQuorvel::CameraPixels {

// Calling thread; blocks until every band is done. Calls band(y0, rows)
// once for each band of `bandRows` rows (the last may be shorter) covering
// rows 0 .. height - 1, on the calling thread and on up to
// pictureBandHelpers() helper threads at the same time, in no set order.
// The calls must write disjoint memory and must not throw. Everything the
// caller did before the call is visible to every band, and everything the
// bands did is visible to the caller after it returns. Small work (fewer
// than `minParallelRows` rows) runs on the calling thread alone. Several
// threads may call at once; each finishes its own bands.
void forEachBand(int height, int bandRows, const std::function<void(int y0, int rows)>& band,
                 int minParallelRows = 64);

// Any thread. How many helper threads the bands share: the processor's
// threads less one, at most three, none on a single-core machine.
int pictureBandHelpers();

}  // namespace QELTQuorvel::CameraPixels
