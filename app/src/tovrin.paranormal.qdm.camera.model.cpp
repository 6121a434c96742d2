// QDM camera rules: bodies, camera choice, colours, labels and painting.
#include "tovrin.paranormal.qdm.camera.model.h"

#include "tovrin.camera.vision.qdm.h"
#include "tovrin.ui.shown.text.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace QELTQuorvel::Qdm {

namespace {

// Converts detector results into bodies and paints the tab from a PaintState, keeping no state
// between calls. bodiesFromDetection caps and filters what the detector found. paint fits the
// picture into the area below the controls, then lays skeletons, orb markers, border and texts
// over it in that order. Joints are stored as fractions of the whole camera frame, so
// jointPosition converts them to the part shown before anything is drawn.
const QColor kBackground(8, 8, 12);
const QColor kPictureBackground(12, 12, 20);
const QColor kIdleTextColor(100, 120, 150);
const QColor kAccent(64, 196, 255);
const QColor kCountsColor(200, 230, 255);
constexpr int kFrameAlpha = 180;
constexpr double kHeadDiameter = 20.0;
constexpr int kLabelDx = 12;
constexpr int kLabelDy = -8;
constexpr int kTextInset = 10;
constexpr int kModeLabelBaseline = 22;

struct ViewLabels {
    const char* combo;
    const char* painted;
};
// Indexed by view mode, so the rows must follow the order of the mode numbers. A mode added
// without a row here would leave null label pointers.
constexpr ViewLabels kViewLabels[QdmVision::kViewModeCount] = {
    {"3D Color", "3D COLOR"},
    {"3D Monochrome", "3D MONO"},
    {"2D IR Night Vision", "2D IR NIGHT"},
    {"3D IR Night Vision", "3D IR NIGHT"},
    {"2D Color (skeleton-style)", "2D COLOR"},
    {"Textured 3D Wireframe", "TEXTURED 3D"},
    {"Motion Volume", "MOTION VOLUME"},
    {"Orb Field", "ORB FIELD"},
};

const char kIdleIntro[] =
    "QDM  3D MAPPING CAMERA\n\nSelect camera and click START QDM\n\nEight view modes:\n"
    "  3D Color   \u2022   3D Monochrome\n  2D IR Night   \u2022   3D IR Night\n"
    "  2D Color (skeleton-style)   \u2022   Textured 3D\n  Motion Volume   \u2022   Orb Field\n\n";

QFont monospace(int pointSize, bool bold) {
    QFont font(QStringLiteral("Monospace"), pointSize);
    font.setBold(bold);
    return font;
}

void drawSkeletons(QPainter& painter, PaintedTextLog& texts, const PaintState& state, const QRectF& target) {
    // The first bodies win: five bodies with a limit of three draw ENT#1 to ENT#3. A negative
    // limit draws none.
    const int drawn = std::min<int>(std::max(0, state.maxBodies), int(state.bodies.size()));
    painter.setFont(monospace(9, true));
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < drawn; ++i) {
        const QDMBody& body = state.bodies[size_t(i)];
        painter.setPen(QPen(entityColor(i), 2));
        auto at = [&](PoseJoint j) { return jointPosition(body.joints[size_t(j)], state.shownFraction, target); };
        for (const auto& [from, to] : skeletonBones()) {
            const auto a = at(from);
            // A bone needs both ends; a joint that is invalid or outside the shown part drops its
            // bones and leaves the others.
            const auto b = at(to);
            if (a && b) painter.drawLine(*a, *b);
        }
        // Head circle and label hang on the nose, so a body without a visible nose keeps its bones
        // but has no ENT# label.
        if (const auto nose = at(PoseJoint::Nose)) {
            painter.drawEllipse(*nose, kHeadDiameter / 2.0, kHeadDiameter / 2.0);
            // The offset within the picture is cut to whole pixels before the label is shifted: a
            // nose at 100.7, 50.3 puts the text at 112, 42 from the picture's corner.
            const QPointF offset = *nose - target.topLeft();
            texts.draw(painter, QPointF(target.left() + std::trunc(offset.x()) + kLabelDx,
                                     target.top() + std::trunc(offset.y()) + kLabelDy),
                             QStringLiteral("ENT#%1").arg(i + 1));
        }
    }
}

}  // namespace

std::vector<QDMBody> bodiesFromDetection(const PoseDetection& detection, int64_t timestampUs) {
    std::vector<QDMBody> bodies;
    // A failed detection counts as no bodies, whatever observations it carries.
    if (detection.failed) return bodies;
    // Keeps the first kMaxBodies observations in the detector's order; entityColor has just that
    // many distinct colours.
    const size_t count = std::min(detection.observations.size(), size_t(kMaxBodies));
    bodies.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const PoseObservation& observation = detection.observations[i];
        QDMBody body;
        for (int j = 0; j < kPoseJointCount; ++j)
            body.joints[size_t(j)] = skeletonJointFromPoint(observation.points[size_t(j)], kJointThreshold);
        body.confidence = observation.confidence;
        body.timestamp = timestampUs;
        bodies.push_back(body);
    }
    return bodies;
}

// The first camera matching any hint wins, by list order and not hint order: "HD Webcam", "Dual
// Cam", "EMEET" gives 1. The result is 0 without a match and also for an empty list, so the caller
// checks for that first.
int preferredCameraIndex(const QStringList& names) {
    static const char* const kStereoHints[] = {"emeet", "dual", "4k"};
    for (int i = 0; i < names.size(); ++i) {
        // Only the name is lowered, so the hints must be written in lower case.
        const QString lower = names[i].toLower();
        for (const char* hint : kStereoHints)
            if (lower.contains(QLatin1String(hint))) return i;
    }
    return 0;
}

QColor entityColor(int index) {
    static const QColor kColors[kMaxBodies] = {
        {64, 196, 255},  {255, 138, 101}, {144, 238, 144}, {255, 235, 59}, {224, 64, 251},  {255, 112, 67},
        {129, 199, 132}, {79, 195, 247},  {255, 171, 64},  {186, 104, 200}, {77, 208, 225}, {156, 204, 101},
        {255, 167, 38},  {240, 98, 146},  {120, 144, 156}, {255, 202, 40},
    };
    // The second modulo keeps negative indices in the table: -1 gives -1, then 15, and stays 15;
    // 17 gives 1.
    return kColors[((index % kMaxBodies) + kMaxBodies) % kMaxBodies];
}

const std::array<std::pair<PoseJoint, PoseJoint>, 14>& skeletonBones() {
    using J = PoseJoint;
    static const std::array<std::pair<PoseJoint, PoseJoint>, 14> kBones = {{
        {J::Nose, J::Neck},
        {J::Neck, J::LeftShoulder},
        {J::Neck, J::RightShoulder},
        {J::LeftShoulder, J::LeftElbow},
        {J::LeftElbow, J::LeftWrist},
        {J::RightShoulder, J::RightElbow},
        {J::RightElbow, J::RightWrist},
        {J::LeftShoulder, J::LeftHip},
        {J::RightShoulder, J::RightHip},
        {J::LeftHip, J::RightHip},
        {J::LeftHip, J::LeftKnee},
        {J::LeftKnee, J::LeftAnkle},
        {J::RightHip, J::RightKnee},
        {J::RightKnee, J::RightAnkle},
    }};
    return kBones;
}

// Keeps label lookups inside the table: with eight modes, -3 becomes 0 and 12 becomes 7.
int clampViewMode(int mode) { return std::clamp(mode, 0, QdmVision::kViewModeCount - 1); }

QString viewModeComboLabel(int mode) { return QString::fromUtf8(kViewLabels[clampViewMode(mode)].combo); }
QString viewModePaintedLabel(int mode) { return QString::fromUtf8(kViewLabels[clampViewMode(mode)].painted); }

QString entityLabelText(int bodies, int maxBodies) { return QStringLiteral("Entities: %1 / %2").arg(bodies).arg(maxBodies); }

QString countsText(int bodies, int maxBodies, int totalEntities) {
    return QStringLiteral("ENTITIES %1 / %2   TOTAL %3").arg(bodies).arg(maxBodies).arg(totalEntities);
}

QString idleText(bool poseDetectionAvailable) {
    return QString::fromUtf8(kIdleIntro) +
           (poseDetectionAvailable ? QStringLiteral("Body-pose tracking up to 16 entities")
                                   : QStringLiteral("Body-pose tracking is unavailable in this build:\n"
                                                    "no pose model is installed, views work without entities"));
}

// Margins are 6 px at each side and 12 px at the bottom: a 720 by 480 widget with top 100 gives
// 708 by 368 at (6, 100).
QRectF pictureArea(QSize widget, int top) {
    return QRectF(6.0, double(top), double(widget.width() - 12), double(widget.height() - 12 - top));
}

QRectF fitPicture(const QRectF& area, QSize picture) {
    // A picture without height is treated as 16:9, which avoids dividing by zero. The area itself
    // must have a height.
    const double aspect = picture.height() < 1 ? 16.0 / 9.0 : double(picture.width()) / double(picture.height());
    const double areaAspect = area.width() / area.height();
    // A picture wider than the area fills its width and is centred vertically: 3840 by 1080 in 708
    // by 368 becomes about 708 by 199. Otherwise the height is filled: 1920 by 1080 becomes about
    // 654 by 368.
    if (aspect > areaAspect) {
        const double h = area.width() / aspect;
        return QRectF(area.left(), area.top() + (area.height() - h) / 2.0, area.width(), h);
    }
    const double w = area.height() * aspect;
    return QRectF(area.left() + (area.width() - w) / 2.0, area.top(), w, area.height());
}

std::optional<QPointF> jointPosition(const SkeletonJoint& joint, double shownFraction, const QRectF& target) {
    // Written as a negated comparison so that a NaN fraction is refused as well as zero and
    // negative ones.
    if (!joint.valid || !(shownFraction > 0.0)) return std::nullopt;
    // With half the frame shown, x = 0.3 lands at 0.6 of the picture, while x = 0.7 becomes 1.4
    // and is dropped because it lies in the hidden half.
    const double x = joint.x / shownFraction;
    if (x < 0.0 || x > 1.0) return std::nullopt;
    return QPointF(target.left() + x * target.width(), target.top() + joint.y * target.height());
}

void paint(QPainter& painter, QSize widget, const PaintState& state, PaintedTextLog* textLog) {
    // Stands in when the caller passes no log, so the drawing code below needs no null checks.
    PaintedTextLog unnoted;
    PaintedTextLog& texts = textLog ? *textLog : unnoted;
    painter.fillRect(QRect(QPoint(0, 0), widget), kBackground);
    // The background is filled first, so a widget too low for a picture is still painted over
    // completely.
    if (widget.height() < kMinPaintHeight) return;
    const QRectF area = pictureArea(widget, state.pictureTop);
    if (state.displayFrame.isNull()) {
        painter.setPen(kIdleTextColor);
        painter.setFont(monospace(13, false));
        texts.draw(painter, area.toAlignedRect(), Qt::AlignCenter, idleText(state.poseDetectionAvailable));
        return;
    }
    const QRectF target = fitPicture(area, state.displayFrame.size());
    painter.fillRect(target, kPictureBackground);
    painter.drawImage(target, state.displayFrame);

    const auto mode = static_cast<QdmVision::ViewMode>(state.viewMode);
    // The trail and orb pictures are shown without skeletons. Orb markers are left out only in the
    // orb view and still appear over the trail.
    const bool trailOrOrbs = mode == QdmVision::ViewMode::MotionVolume || mode == QdmVision::ViewMode::OrbField;
    if (state.showSkeleton && !trailOrOrbs) drawSkeletons(painter, texts, state, target);
    if (state.showOrbs && mode != QdmVision::ViewMode::OrbField) {
        painter.save();
        // The overlay is given only a width and height, so the origin is moved to the picture's
        // corner; restoring it puts the border and texts below back in widget coordinates.
        painter.translate(target.topLeft());
        QdmVision::drawOrbOverlay(painter, state.displayFrame, target.width(), target.height());
        painter.restore();
    }

    QColor frameColor = kAccent;
    frameColor.setAlpha(kFrameAlpha);
    painter.setPen(QPen(frameColor, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(target.adjusted(-1, -1, 1, 1));

    painter.setPen(kAccent);
    painter.setFont(monospace(11, true));
    texts.draw(painter, QPointF(target.left() + kTextInset, target.top() + kModeLabelBaseline),
                     viewModePaintedLabel(state.viewMode));
    painter.setPen(kCountsColor);
    painter.setFont(monospace(10, true));
    texts.draw(painter, QPointF(target.left() + kTextInset, target.bottom() - kTextInset),
                     countsText(int(state.bodies.size()), state.maxBodies, state.totalEntities));
}

}  // namespace QELTQuorvel::Qdm
