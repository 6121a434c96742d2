// Recycled picture memory: a released picture's block serves the next
// picture of its size, copies keep it alive, painting and detaching work as
// on any picture, and the pool stays bounded.
#include "tovrin.camera.picture.pool.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <thread>
#include <vector>

using namespace QELTQuorvel;
using CameraPixels::recycledPicture;
using CameraPixels::recycledPictureBlocks;

namespace {

// Each test starts from an empty pool, whatever the camera tests before it
// in the same program left there.
class CameraPicturePool : public ::testing::Test {
protected:
    void SetUp() override { CameraPixels::freeRecycledPictureBlocks(); }
};

}  // namespace

TEST_F(CameraPicturePool, AReleasedBlockServesTheNextPictureOfItsSize) {
    const uchar* first = nullptr;
    {
        QImage a = recycledPicture(QSize(1280, 720), QImage::Format_ARGB32);
        ASSERT_FALSE(a.isNull());
        EXPECT_EQ(a.format(), QImage::Format_ARGB32);
        EXPECT_EQ(a.bytesPerLine(), 1280 * 4);
        first = a.constBits();
        a.fill(qRgb(1, 2, 3));
        QImage copy = a;  // shares the block
        a = QImage();
        QImage meanwhile = recycledPicture(QSize(1280, 720), QImage::Format_ARGB32);
        EXPECT_NE(meanwhile.constBits(), first) << "a block still shown is not handed out";
        EXPECT_EQ(copy.pixel(5, 5), qRgb(1, 2, 3));
    }
    // Every copy gone: the block comes back for the next frame.
    const QImage again = recycledPicture(QSize(1280, 720), QImage::Format_ARGB32);
    const QImage other = recycledPicture(QSize(1280, 720), QImage::Format_ARGB32);
    EXPECT_TRUE(again.constBits() == first || other.constBits() == first);
}

TEST_F(CameraPicturePool, PicturesBehaveAsOwnedOnes) {
    QImage grey = recycledPicture(QSize(7, 3), QImage::Format_Grayscale8);
    EXPECT_EQ(grey.bytesPerLine(), 8) << "lines padded to whole words";
    grey.fill(9);
    EXPECT_EQ(grey.pixelColor(6, 2), QColor(9, 9, 9));
    QImage picture = recycledPicture(QSize(64, 48), QImage::Format_ARGB32);
    picture.fill(Qt::black);
    {
        QPainter p(&picture);
        p.fillRect(QRect(10, 10, 5, 5), Qt::red);
    }
    EXPECT_EQ(picture.pixel(12, 12), qRgb(255, 0, 0));
    QImage shared = picture;
    shared.setPixel(0, 0, qRgb(0, 0, 255));  // detaches into memory of its own
    EXPECT_EQ(picture.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(shared.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_TRUE(recycledPicture(QSize(0, 10), QImage::Format_ARGB32).isNull());
    EXPECT_TRUE(recycledPicture(QSize(10, 10), QImage::Format_Invalid).isNull());
}

TEST_F(CameraPicturePool, ASmallPictureDoesNotPinALargeBlock) {
    const uchar* bigBits = nullptr;
    {
        const QImage big = recycledPicture(QSize(2000, 1500), QImage::Format_ARGB32);
        bigBits = big.constBits();
    }
    const QImage small = recycledPicture(QSize(16, 16), QImage::Format_ARGB32);
    EXPECT_NE(small.constBits(), bigBits);
    const QImage nearlyAsBig = recycledPicture(QSize(1999, 1500), QImage::Format_ARGB32);
    EXPECT_EQ(nearlyAsBig.constBits(), bigBits);
}

TEST_F(CameraPicturePool, StaysBoundedAndTakesReleasesFromAnyThread) {
    {
        std::vector<QImage> many;
        for (int i = 0; i < 20; ++i) many.push_back(recycledPicture(QSize(320 + i, 240), QImage::Format_ARGB32));
        std::thread other([taken = std::move(many)]() mutable { taken.clear(); });
        other.join();
    }
    EXPECT_LE(recycledPictureBlocks(), 6);
}
