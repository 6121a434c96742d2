// Body-pose detection for the camera tabs: the joint and body records the
// tabs draw, and the detector they ask once per captured frame.
//
// Debian ships no body-pose model, so the default detector is honestly
// unavailable: it finds no bodies and never invents joints.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace QELTQuorvel {

// Joints in record order.
enum class PoseJoint : int {
    Nose = 0, Neck, LeftShoulder, RightShoulder, LeftElbow, RightElbow, LeftWrist, RightWrist,
    LeftHip, RightHip, LeftKnee, RightKnee, LeftAnkle, RightAnkle, Root,
};
inline constexpr int kPoseJointCount = 15;

// One joint as a tab keeps it: x and y in 0..1 over the whole captured
// frame, y from the top. An invalid joint has x, y and confidence 0.
struct SkeletonJoint {
    double x = 0.0;
    double y = 0.0;
    double confidence = 0.0;
    bool valid = false;
};

// One body found in one frame.
struct SkeletonBody {
    std::array<SkeletonJoint, kPoseJointCount> joints{};
    double confidence = 0.0;
    int64_t timestamp = 0;  // wall clock, microseconds since the Unix epoch
};

// One joint as a detector reports it: y measured from the bottom.
struct PosePoint {
    bool found = false;
    double x = 0.0;
    double y = 0.0;
    double confidence = 0.0;
};

// One detected body, joints in record order.
struct PoseObservation {
    std::array<PosePoint, kPoseJointCount> points{};
    double confidence = 0.0;
};

// The result of one detection; a failed detection has no observations.
struct PoseDetection {
    bool failed = false;
    std::vector<PoseObservation> observations;
};

// Called on the capture thread, one frame at a time; an implementation
// keeps no state another thread touches.
class BodyPoseDetector {
public:
    virtual ~BodyPoseDetector() = default;
    // False when this build cannot find bodies at all.
    virtual bool isAvailable() const = 0;
    // frameNumber counts the frames handed to this detector, from 0.
    virtual PoseDetection detect(const QImage& frame, uint64_t frameNumber) = 0;
};

// The detector of this build: the scripted one when QELT_POSE_SCRIPT names a
// readable, well-formed script, else the unavailable one. Any thread.
std::unique_ptr<BodyPoseDetector> makeBodyPoseDetector();

// A detector that finds nothing and says once (INFO) that body-pose
// detection is unavailable in this build.
std::unique_ptr<BodyPoseDetector> makeUnavailableBodyPoseDetector();

// A tab's joint from a detector's point: valid when found, finite and its
// confidence is above `threshold`; y flipped to measure from the top.
SkeletonJoint skeletonJointFromPoint(const PosePoint& point, double threshold);

}  // namespace QELTQuorvel
