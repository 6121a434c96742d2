// Recycled memory for the pictures the camera tabs render every frame.
// A frame-sized picture is a few megabytes; the C allocator maps such a
// block fresh from the system on each request and unmaps it on release, so
// a rendering made per frame pays a page fault for every 4 KiB it writes,
// which costs more than the rendering on a busy machine. Pictures from here
// hand their block back to a small pool when their last copy goes, and the
// next frame's rendering writes into memory already mapped.
#pragma once

#include <QImage>
#include <QSize>

namespace QELTQuorvel::CameraPixels {

// Any thread; holds a mutex for a few list operations, never blocks
// otherwise. A picture of `size` in `format` whose pixels are undefined
// (the caller writes every one), owned by the caller like any QImage: it
// may be copied, painted on and kept on any thread, and its memory
// returns to the pool when the last copy is destroyed. An empty size
// gives a null picture; so does running out of memory.
QImage recycledPicture(QSize size, QImage::Format format);

// Any thread. How many released blocks the pool holds for reuse (for tests).
int recycledPictureBlocks();
// Any thread. Frees the blocks the pool holds; pictures still in use keep
// theirs and hand them back as usual (for tests, which start from an empty
// pool whatever the tests before them rendered).
void freeRecycledPictureBlocks();

}  // namespace QELTQuorvel::CameraPixels
