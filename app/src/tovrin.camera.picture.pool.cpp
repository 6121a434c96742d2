// Recycled picture memory: a bounded list of released blocks behind a mutex.
#include "tovrin.camera.picture.pool.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace QELTQuorvel::CameraPixels {

namespace {

// A tab renders one or two pictures per frame and shows the last one while
// the next is made: a handful of blocks covers every view, and the cap
// keeps a resolution change from parking a lot of memory.
constexpr size_t kMaxPooledBlocks = 6;
constexpr size_t kMaxPooledBytes = size_t(96) << 20;
// A block serves a request of at least half its size, so a smaller
// picture never pins a far larger block.
constexpr size_t kMaxOversize = 2;
// The block's size sits in front of the pixels, which start cache-aligned.
constexpr size_t kHeaderBytes = 64;

struct Pool {
    std::mutex mutex;
    std::vector<unsigned char*> blocks;  // released, ready for reuse
    size_t pooledBytes = 0;
};

// Never destroyed: pictures released during static destruction (a global
// QImage, a thread ending late) still find it.
Pool& pool() {
    static Pool* const instance = new Pool;
    return *instance;
}

size_t blockBytes(const unsigned char* block) { return *reinterpret_cast<const size_t*>(block); }

void releaseBlock(void* info) {
    auto* block = static_cast<unsigned char*>(info);
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.blocks.size() < kMaxPooledBlocks && p.pooledBytes + blockBytes(block) <= kMaxPooledBytes) {
            p.blocks.push_back(block);
            p.pooledBytes += blockBytes(block);
            return;
        }
    }
    std::free(block);
}

unsigned char* takeBlock(size_t bytes) {
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        for (size_t i = p.blocks.size(); i-- > 0;) {
            unsigned char* block = p.blocks[i];
            const size_t have = blockBytes(block);
            if (have < bytes || have / kMaxOversize > bytes) continue;
            p.blocks.erase(p.blocks.begin() + qsizetype(i));
            p.pooledBytes -= have;
            return block;
        }
    }
    const size_t total = (kHeaderBytes + bytes + kHeaderBytes - 1) / kHeaderBytes * kHeaderBytes;
    auto* block = static_cast<unsigned char*>(std::aligned_alloc(kHeaderBytes, total));
    if (block) *reinterpret_cast<size_t*>(block) = bytes;
    return block;
}

}  // namespace

QImage recycledPicture(QSize size, QImage::Format format) {
    if (size.isEmpty() || format == QImage::Format_Invalid) return {};
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Lines padded to whole 32-bit words, as QImage lays out its own.
    const qsizetype lineBytes = ((qsizetype(size.width()) * depth + 31) / 32) * 4;
    const size_t bytes = size_t(lineBytes) * size_t(size.height());
    unsigned char* block = takeBlock(bytes);
    if (!block) return {};
    return QImage(block + kHeaderBytes, size.width(), size.height(), lineBytes, format, releaseBlock, block);
}

int recycledPictureBlocks() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return int(p.blocks.size());
}

void freeRecycledPictureBlocks() {
    std::vector<unsigned char*> blocks;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        blocks.swap(p.blocks);
        p.pooledBytes = 0;
    }
    for (unsigned char* block : blocks) std::free(block);
}

}  // namespace QELTQuorvel::CameraPixels
