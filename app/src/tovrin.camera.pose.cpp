#include "tovrin.camera.pose.h"

#include "tovrin.camera.pose.script.h"

#include "quorvel.logging.engine.h"

#include <cmath>

namespace QELTQuorvel {

namespace {

class UnavailableBodyPoseDetector final : public BodyPoseDetector {
public:
    UnavailableBodyPoseDetector() {
        QUORVEL_LOG(LogLevel::INFO, "pose",
                    "Body-pose detection is unavailable in this build: no pose model is installed, no skeletons will be drawn");
    }
    bool isAvailable() const override { return false; }
    PoseDetection detect(const QImage&, uint64_t) override { return {}; }
};

}  // namespace

std::unique_ptr<BodyPoseDetector> makeUnavailableBodyPoseDetector() {
    return std::make_unique<UnavailableBodyPoseDetector>();
}

std::unique_ptr<BodyPoseDetector> makeBodyPoseDetector() {
    const QString script = qEnvironmentVariable("QELT_POSE_SCRIPT").trimmed();
    if (!script.isEmpty())
        if (auto scripted = loadScriptedBodyPoseDetector(script)) return scripted;
    return makeUnavailableBodyPoseDetector();
}

SkeletonJoint skeletonJointFromPoint(const PosePoint& point, double threshold) {
    // The negated comparison also rejects a NaN threshold, and a confidence exactly at the
    // threshold fails.
    if (!point.found || !std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.confidence) ||
        !(point.confidence > threshold)) {
        return {};
    }
    // A y of 0.8 becomes 0.2; values outside 0..1 are not clamped.
    return SkeletonJoint{point.x, 1.0 - point.y, point.confidence, true};
}

}  // namespace QELTQuorvel
