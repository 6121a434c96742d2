// A body-pose detector that plays a script instead of looking at pictures,
// so the camera tabs' skeletons can be checked without a pose model
// (QELT_POSE_SCRIPT=<file>). One entry a line, '#' starts a comment:
//
//   <frames> body <confidence> [<joint>=<x>,<y>,<confidence> ...]
//   <frames> none
//   <frames> fail
//
// <frames> is a frame number (counted from 0, as the detector is handed
// frames), a range "3-7", or "*" for every frame no other line names. Body
// lines of one frame give its bodies in file order; a frame named only by
// "none" lines has no bodies; "fail" makes its detection fail. Joints are
// nose, neck, left_shoulder, right_shoulder, left_elbow, right_elbow,
// left_wrist, right_wrist, left_hip, right_hip, left_knee, right_knee,
// left_ankle, right_ankle and root, at x and y in 0..1 with y measured from
// the bottom, as a detector reports them; a joint not named is not found.
// Values may be "nan" or "inf", as a misbehaving detector may report.
//
//   0-2 body 0.9 nose=0.5,0.8,0.9 neck=0.5,0.7,0.9 root=0.5,0.45,0.8
//   5 fail
//   * none
#pragma once

#include "tovrin.camera.pose.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace QELTQuorvel {

struct PoseScriptEntry {
    enum class Kind { Body, None, Fail };
    Kind kind = Kind::None;
    bool everyOtherFrame = false;  // "*"
    uint64_t firstFrame = 0;
    uint64_t lastFrame = 0;
    PoseObservation body;  // Kind::Body only
};

struct PoseScript {
    std::vector<PoseScriptEntry> entries;  // in file order
};

// Reads a script. Returns false with `error` naming the line ("line 4:
// unknown joint \"elbow\"") at the first malformed one; `script` is then
// untouched. Any thread.
bool parsePoseScript(const QByteArray& text, PoseScript* script, QString* error);

// What the script says about frame `frameNumber`. Pure; any thread.
PoseDetection scriptedDetection(const PoseScript& script, uint64_t frameNumber);

// A detector that plays `script`; it reports itself available. Logs one
// INFO line naming `source`.
std::unique_ptr<BodyPoseDetector> makeScriptedBodyPoseDetector(PoseScript script, const QString& source);

// The detector of the script file at `path`, or null after one ERROR line
// naming the file and the malformed line (or why it cannot be read).
std::unique_ptr<BodyPoseDetector> loadScriptedBodyPoseDetector(const QString& path);

}  // namespace QELTQuorvel
