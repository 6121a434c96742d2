// Skeleton camera painting: compositions, skeletons, frame and texts.
#include "tovrin.paranormal.skeleton.camera.view.h"

#include "tovrin.camera.pixels.h"
#include "tovrin.camera.vision.stereo.h"
#include "tovrin.paranormal.skeleton.camera.model.h"
#include "tovrin.ui.shown.text.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <future>

namespace QELTQuorvel {

namespace {

using namespace SkeletonCamera;
namespace px = CameraPixels;

// Paints the whole skeleton camera picture in one pass, from background to status line.
// paintSkeletonView settles the composition, renders the lens pictures it needs through the vision
// mode, and hands them to drawComposition, which lays them out and reports where the skeletons
// belong. That placement carries a target rectangle and a region of the frame; each body is moved
// into the region and drawn scaled to the target. Layers depend on order, since later fills cover
// earlier ones: pictures, skeletons, display frame, then texts. The ghost trail is the one piece
// of state that passes from paint to paint, and the caller holds it.
const QColor kBackground(10, 10, 10);
const QColor kIdleText(100, 60, 120);
const QColor kDivider(120, 60, 160);
const QColor kLensLabel(200, 120, 240);
const QColor kPipBacking(20, 20, 24);
const QColor kAccent(224, 64, 251);  // inset frame, its label, entity count
const QColor kDisplayFrame(80, 20, 100);
const QColor kStatus(180, 100, 220);
const QColor kLetterbox(8, 8, 12);
// The alpha of 210 out of 255 makes the plate about 82% opaque, so the picture still shows faintly
// behind the text.
const QColor kPlate(8, 8, 12, 210);

// Gap between two panes; the divider runs down its middle.
constexpr int kPaneGap = 6;
// The inset of picture-in-picture: a quarter of the area wide, this far
// from the area's bottom-right corner.
constexpr int kPipMargin = 12;

// A square cap extends a line by half its width beyond each end point, so bones of width 3 that
// meet at a joint overlap there instead of leaving a notch.
QPen pen(const QColor& colour, int width) { return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin); }

QFont monospace(int points, bool bold) {
    QFont font(QStringLiteral("Monospace"), points);
    font.setBold(bold);
    return font;
}

// Leaves its pen and font set on the painter. Code that draws after a label has to choose its own
// pen first, as the callers here do.
void label(QPainter& painter, PaintedTextLog& texts, const QPoint& at, const QString& text, const QColor& colour,
           int points) {
    painter.setPen(colour);
    painter.setFont(monospace(points, true));
    texts.draw(painter, at, text);
}

// A label over the picture, on a plate of the background so that the
// picture beneath cannot hide it.
void labelOnPlate(QPainter& painter, PaintedTextLog& texts, const QPoint& at, const QString& text, const QColor& colour,
                  int points) {
    constexpr int kPlatePx = 3;
    const QFont font = monospace(points, true);
    // The plate is measured with the same font that label sets below; a different size or weight
    // would leave the text sticking out of its box. It is filled first, and widened by 3 pixels at
    // the left and right only.
    painter.fillRect(paintedTextBox(QFontMetrics(font), at, text).adjusted(-kPlatePx, 0, kPlatePx, 0), kPlate);
    label(painter, texts, at, text, colour, points);
}

// |dR| + |dG| + |dB| of two pixels, at most 255.
int pixelDifference(QRgb a, QRgb b) {
    // Pixels (100, 50, 20) and (90, 70, 20) differ by 10 + 20 + 0 = 30. Black against white sums
    // to 765 and is capped, so the result fits one colour channel.
    return std::min(std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)),
                    255);
}

// One pass over A and B' (B at A's size) writing fn(a, b) per pixel.
template <typename PixelFn>
QImage combineLenses(const QImage& lensA, const QImage& lensB, PixelFn fn) {
    // Both pictures are brought to A's size and a readable pixel layout before the loop, which
    // lets one x and y address matching pixels in the raw rows. Lens A sets the size of the
    // result.
    const QImage a = px::readableArgb(lensA);
    const QImage b = stereoPartner(a, lensB);
    // The new image starts with undefined pixels and needs no fill, because the loop writes each
    // one. The fn passed in also decides alpha; qRgb, used by both callers, makes it opaque.
    QImage out(a.size(), QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const QRgb* ra = px::row(a, y);
        const QRgb* rb = px::row(b, y);
        QRgb* ro = px::row(out, y);
        for (int x = 0; x < a.width(); ++x) ro[x] = fn(ra[x], rb[x]);
    }
    return out;
}

// Draws A at full strength and B over it at half, which for opaque pictures gives the mean:
// channel values 200 and 100 end near 150. A must go first, because the image starts unfilled and
// A is what covers it; halving both layers would let undefined pixels through.
QImage blendHalf(const QImage& lensA, const QImage& lensB) {
    QImage out(lensA.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&out);
    painter.drawImage(0, 0, lensA);
    painter.setOpacity(0.5);
    painter.drawImage(0, 0, stereoPartner(lensA, lensB));
    return out;
}

// Keeps a dim grey copy of lens A as context and lights the differences mostly green. With a
// luminance of 100 and a difference of 90, m is 20, so red and blue become 50 and green 110. Only
// green needs the cap: for a luminance up to 255 the other two reach at most 51 + 85 = 136.
QImage differenceBlend(const QImage& lensA, const QImage& lensB) {
    return combineLenses(lensA, lensB, [](QRgb a, QRgb b) {
        const int m = px::lum(a) / 5;
        const int d = pixelDifference(a, b);
        return qRgb(m + d / 3, std::min(m + d, 255), m + d / 3);
    });
}

// Unlike differenceBlend this shows no trace of lens A, so equal pixels turn black. A difference
// of 90 gives (30, 180, 30); from 128 upwards the doubled green is held at 255.
QImage quadDifference(const QImage& lensA, const QImage& lensB) {
    return combineLenses(lensA, lensB, [](QRgb a, QRgb b) {
        const int d = pixelDifference(a, b);
        return qRgb(d / 3, std::min(2 * d, 255), d / 3);
    });
}

// B is scaled to A's height with its aspect kept, so the two meet without a step. A 640 x 480 A
// beside a 1280 x 960 B gives B 640 x 480 and a stitch of 1280 x 480. drawComposition relies on A
// starting at x = 0 with its own width.
QImage panorama(const QImage& lensA, const QImage& lensB) {
    const QImage b = lensB.height() == lensA.height() ? lensB : lensB.scaledToHeight(lensA.height(), Qt::SmoothTransformation);
    QImage out(lensA.width() + b.width(), lensA.height(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::black);
    QPainter painter(&out);
    painter.drawImage(0, 0, lensA);
    painter.drawImage(lensA.width(), 0, b);
    return out;
}

// Two panes side by side (or one over the other) with a divider and labels;
// returns where lens A went.
QRect drawSplit(QPainter& painter, PaintedTextLog& texts, const QRect& area, bool sideBySide, const QImage& a,
                const QImage& b) {
    QRect first, second;
    if (sideBySide) {
        // An area 790 wide starting at x = 5 gives hw = 392: the first pane covers 5 to 396 and
        // the second 403 to 794. Integer division leaves one spare pixel at the far edge when the
        // width is odd.
        const int hw = (area.width() - kPaneGap) / 2;
        first = QRect(area.left(), area.top(), hw, area.height());
        second = QRect(area.left() + hw + kPaneGap, area.top(), hw, area.height());
    } else {
        const int hh = (area.height() - kPaneGap) / 2;
        first = QRect(area.left(), area.top(), area.width(), hh);
        second = QRect(area.left(), area.top() + hh + kPaneGap, area.width(), hh);
    }
    // The fitted picture's rectangle is kept, not the pane's, because skeletons must scale with
    // the picture and not with its letterbox. Both panes are filled here, so the divider and
    // labels have to follow.
    const QRect target = drawAspectFitted(painter, first, a);
    drawAspectFitted(painter, second, b);
    painter.setPen(pen(kDivider, 2));
    if (sideBySide) {
        // QRect::right() is the last pixel inside the pane, so 1 is added to reach the gap: 396 +
        // 1 + 3 = 400 in the example above, the middle of 397 to 403.
        const int x = first.right() + 1 + kPaneGap / 2;
        painter.drawLine(x, area.top(), x, area.bottom());
    } else {
        const int y = first.bottom() + 1 + kPaneGap / 2;
        painter.drawLine(area.left(), y, area.right(), y);
    }
    label(painter, texts, first.topLeft() + QPoint(8, 16), QStringLiteral("LENS A"), kLensLabel, 9);
    label(painter, texts, second.topLeft() + QPoint(8, 16), QStringLiteral("LENS B"), kLensLabel, 9);
    return target;
}

QRect drawPictureInPicture(QPainter& painter, PaintedTextLog& texts, const QRect& area, const QImage& a,
                           const QImage& b) {
    const QRect target = drawAspectFitted(painter, area, a);
    // In an area of 790 x 500 at (5, 88) with a 640 x 480 lens B, pw is 197 and ph is 147, and the
    // inset starts at (585, 428). Taking at least 1 as B's width avoids a division by zero when
    // there is no B.
    const int pw = area.width() / 4;
    const int ph = b.height() * pw / std::max(b.width(), 1);
    const QRect inset(area.right() - pw - kPipMargin, area.bottom() - ph - kPipMargin, pw, ph);
    // The backing reaches 3 pixels beyond the inset and so separates it from lens A, which has to
    // be drawn first because its letterbox fills the whole area.
    painter.fillRect(inset.adjusted(-3, -3, 3, 3), kPipBacking);
    drawAspectFitted(painter, inset, b);
    painter.setPen(pen(kAccent, 2));
    // drawRect fills with the current brush, so the brush is cleared to keep the accent frame from
    // painting over lens B.
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(inset.adjusted(-2, -2, 2, 2));
    label(painter, texts, QPoint(inset.left(), inset.top() - 4), QStringLiteral("LENS B"), kAccent, 8);
    return target;
}

QRect drawQuad(QPainter& painter, PaintedTextLog& texts, const QRect& area, const QImage& a, const QImage& b) {
    const int hw = (area.width() - kPaneGap) / 2;
    const int hh = (area.height() - kPaneGap) / 2;
    const QRect panes[4] = {
        QRect(area.left(), area.top(), hw, hh),
        QRect(area.left() + hw + kPaneGap, area.top(), hw, hh),
        QRect(area.left(), area.top() + hh + kPaneGap, hw, hh),
        QRect(area.left() + hw + kPaneGap, area.top() + hh + kPaneGap, hw, hh),
    };
    // The worker captures a and b by reference, which is sound because the future is collected
    // below, before this function returns; even on an early exit, a future from std::async waits
    // in its destructor. Only the pixel work runs there: the painter stays on the calling thread.
    auto anaglyph = std::async(std::launch::async, [&] { return applyAnaglyph3D(a, b); });
    const QImage difference = quadDifference(a, b);
    const QRect target = drawAspectFitted(painter, panes[0], a);
    drawAspectFitted(painter, panes[1], b);
    drawAspectFitted(painter, panes[2], difference);
    // Collected last, so the difference picture and three panes are finished while the anaglyph is
    // still being made. get() waits if it is not ready and may be called just once.
    drawAspectFitted(painter, panes[3], anaglyph.get());
    painter.setPen(pen(kDivider, 1));
    const int gridX = area.left() + hw + kPaneGap / 2;
    const int gridY = area.top() + hh + kPaneGap / 2;
    painter.drawLine(gridX, area.top(), gridX, area.bottom());
    painter.drawLine(area.left(), gridY, area.right(), gridY);
    // Names follow the order of panes: top left, top right, bottom left, bottom right.
    const char* names[4] = {"A", "B", "DIFF", "ANAGLYPH"};
    for (int i = 0; i < 4; ++i)
        label(painter, texts, panes[i].topLeft() + QPoint(6, 14), QString::fromLatin1(names[i]), kLensLabel, 8);
    return target;
}

// Draws composition `composition` and says where lens A's picture (in the
// single composition: the picture shown) went.
SkeletonPlacement drawComposition(QPainter& painter, PaintedTextLog& texts, int composition, const QRect& area,
                                  const QImage& shown, const QImage& a, const QImage& b, const LensSplit& split) {
    SkeletonPlacement place;
    // Lens A's part of the frame is the default because the layouts with several pictures put
    // skeletons on A. Single replaces it, as the picture shown there may be either lens or the
    // whole frame.
    place.region = lensRegion(ShownLens::LensA, split.splitKind, split.lensA.size(), split.lensB.size());
    switch (composition) {
    case Single:
        place.target = drawAspectFitted(painter, area, shown);
        place.region = lensRegion(split.shown, split.splitKind, split.lensA.size(), split.lensB.size());
        break;
    case SplitSideBySide:
    case SplitOverUnder:
        place.target = drawSplit(painter, texts, area, composition == SplitSideBySide, a, b);
        break;
    case Blend:
        // The blended picture has lens A's size and geometry, so joints placed for A fit it
        // unchanged; the same holds for the difference.
        place.target = drawAspectFitted(painter, area, blendHalf(a, b));
        break;
    case DifferenceBlend:
        place.target = drawAspectFitted(painter, area, differenceBlend(a, b));
        break;
    case Panorama: {
        // Skeletons belong on A's share of the stitch. With whole 790 wide, A 640 and the stitch
        // 1280, the target is 790 * 640 / 1280 = 395 wide. Multiplying first matters, since 640 /
        // 1280 in integers would be 0, and the null test also prevents dividing by a zero width.
        const QImage stitched = panorama(a, b);
        const QRect whole = drawAspectFitted(painter, area, stitched);
        // Lens A is the stitch's left part.
        if (!stitched.isNull())
            place.target = QRect(whole.left(), whole.top(), whole.width() * a.width() / stitched.width(), whole.height());
        break;
    }
    case PictureInPicture:
        place.target = drawPictureInPicture(painter, texts, area, a, b);
        break;
    case QuadView:
        place.target = drawQuad(painter, texts, area, a, b);
        break;
    default:
        break;  // an unknown composition shows no picture, so no skeleton either
    }
    return place;
}

}  // namespace

QRect drawAspectFitted(QPainter& painter, const QRect& rect, const QImage& picture) {
    // Returning before the fill leaves the background untouched, and the empty rectangle tells
    // paintSkeletonView to draw no skeletons.
    if (picture.isNull()) return {};
    painter.fillRect(rect, kLetterbox);
    const QRect target = aspectFittedRect(rect, picture.size());
    painter.drawImage(target, picture);
    return target;
}

void drawSkeleton(QPainter& painter, const SkeletonBody& body, int width, int height, const QColor& colour) {
    auto at = [&](PoseJoint joint) {
        const SkeletonJoint& j = body.joints[size_t(joint)];
        // Joints are fractions of the picture, so the same body fits any target: x = 0.5 in a
        // width of 395 gives 197, with the fraction cut off. The caller has already moved the
        // origin to the target's corner.
        return QPoint(int(j.x * width), int(j.y * height));
    };
    auto valid = [&](PoseJoint joint) { return body.joints[size_t(joint)].valid; };
    // Bones go first so that the joint dots cover their ends.
    painter.setPen(pen(colour, 3));
    for (const auto& [from, to] : kBones)
        if (valid(from) && valid(to)) painter.drawLine(at(from), at(to));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    for (int j = 0; j < kPoseJointCount; ++j) {
        const auto joint = PoseJoint(j);
        // The square starts 5 pixels up and left of the joint and is 10 wide, which centres the
        // dot on it. The head circle below does the same with 15 and 30.
        if (valid(joint)) painter.drawEllipse(QRect(at(joint) - QPoint(5, 5), QSize(10, 10)));
    }
    // Without this the head circle would be a filled disc hiding the face. It also leaves the
    // painter with no brush when the nose is invalid.
    painter.setBrush(Qt::NoBrush);
    if (valid(PoseJoint::Nose)) {
        painter.setPen(pen(colour, 2));
        painter.drawEllipse(QRect(at(PoseJoint::Nose) - QPoint(15, 15), QSize(30, 30)));
    }
}

SkeletonViewOutcome paintSkeletonView(QPainter& painter, const QSize& widgetSize, const SkeletonViewFrame& frame,
                                      const SkeletonViewSettings& settings, QImage& ghostTrail,
                                      PaintedTextLog* textLog) {
    // Stands in when the caller wants no log, so the drawing code can use a reference without
    // testing for null each time.
    PaintedTextLog unnoted;
    PaintedTextLog& texts = textLog ? *textLog : unnoted;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(QRect(QPoint(0, 0), widgetSize), kBackground);
    const QRect area = displayArea(widgetSize, settings.displayTop);
    const LensSplit& split = frame.split;
    SkeletonViewOutcome outcome;
    // Without a frame only the idle text is painted: the function leaves with idle still true, an
    // empty target, and neither display frame nor status line.
    if (split.currentFrame.isNull()) {
        painter.setPen(kIdleText);
        painter.setFont(monospace(14, false));
        texts.draw(painter, area, Qt::AlignCenter,
                         QStringLiteral("SKELETON CAMERA\n\nSelect camera and click START SKELETON\n\n19 Vision Modes + 8 "
                                        "Composition Modes\nStereo dual-lens fusion for paranormal investigation"));
        return outcome;
    }
    outcome.idle = false;

    const int visionMode = settings.vision.visionMode;
    // From here on the effective composition is used, not the setting, so layout, rendering and
    // status line agree when a stereo mode or a single lens overrides the choice.
    outcome.composition = effectiveComposition(settings.compositionMode, split.dualLens, visionMode);
    // Only the pictures the composition shows are rendered: the frame lock
    // is held meanwhile. The ghost trail advances with every rendering, so
    // in its mode all three are made whatever is shown.
    const bool everyRendering = visionMode == int(VisionMode::MotionGhostTrail);
    // Repeats the condition in effectiveComposition and has to stay in step with it. When it is
    // false the composition is Single, so a and b may remain null because only shown is drawn.
    const bool lensPictures = split.dualLens && !isStereoVisionMode(visionMode);
    QImage a, b, shown;
    if (lensPictures && everyRendering) {
        // These two and the rendering of shown run one after another because each changes the same
        // ghostTrail. Their order, A, B, then shown, is part of how the trail builds up.
        a = applyVisionMode(split.lensA, settings.vision, split.lensA, split.lensB, ghostTrail);
        b = applyVisionMode(split.lensB, settings.vision, split.lensA, split.lensB, ghostTrail);
    } else if (lensPictures && outcome.composition != Single) {
        // Outside the trail's mode a rendering keeps no state, so the two
        // lenses render at once and the lock is held about half as long.
        auto lensB = std::async(std::launch::async, [&] {
            // The worker gets its own empty trail, as two threads writing one QImage would be a
            // data race.
            QImage noTrail;
            return applyVisionMode(split.lensB, settings.vision, split.lensA, split.lensB, noTrail);
        });
        a = applyVisionMode(split.lensA, settings.vision, split.lensA, split.lensB, ghostTrail);
        b = lensB.get();
    }
    if (everyRendering || outcome.composition == Single)
        shown = applyVisionMode(split.currentFrame, settings.vision, split.lensA, split.lensB, ghostTrail);
    outcome.placement = drawComposition(painter, texts, outcome.composition, area, shown, a, b, split);

    // showSkeleton is left out here on purpose of the label below: hiding the figures still leaves
    // the entity count on screen.
    const bool drawBodies = settings.skeletonCapable && !frame.bodies.empty();
    if (drawBodies && settings.showSkeleton && !outcome.placement.target.isEmpty()) {
        const QRect& target = outcome.placement.target;
        for (size_t i = 0; i < frame.bodies.size(); ++i) {
            // save and restore keep one body's translation from adding to the next, which would
            // push each later figure further off the picture.
            painter.save();
            painter.translate(target.topLeft());
            drawSkeleton(painter, bodyInRegion(frame.bodies[i], outcome.placement.region), target.width(),
                         target.height(), bodyColour(int(i)));
            painter.restore();
        }
    }

    painter.setPen(pen(kDisplayFrame, 2));
    painter.setBrush(Qt::NoBrush);
    // The frame lies one pixel outside the area, and is drawn after the skeletons so that limbs
    // reaching the edge do not cover it.
    painter.drawRect(QRect(area.topLeft() - QPoint(1, 1), area.bottomRight() + QPoint(1, 1)));
    if (drawBodies)
        labelOnPlate(painter, texts, QPoint(area.left() + 10, area.top() + 22), entitiesText(int(frame.bodies.size())),
                     kAccent, 12);
    // The status line's baseline is 10 px above the area's bottom, higher
    // where the font's descent would reach out of the area.
    const int statusBaseline = area.bottom() - std::max(10, QFontMetrics(monospace(10, true)).descent() + 3);
    labelOnPlate(painter, texts, QPoint(area.left() + 10, statusBaseline),
                 statusLine(visionMode, outcome.composition, split.dualLens, split.splitKind), kStatus, 10);
    return outcome;
}

}  // namespace QELTQuorvel
