// Body-pose layer: joint validity and the flip, the unavailable detector,
// and the scripted detector of QELT_POSE_SCRIPT (parser, player, choice).
#include "tovrin.camera.pose.h"
#include "tovrin.camera.pose.script.h"

#include "log.capture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace QELTQuorvel;

namespace {

// NaN compares false with everything, so a validity check has to be phrased as "above the
// threshold" to refuse it; "refuse if at or below" would let it through. The rows put it in x and
// in the confidence, one at a time.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kValidAbove = 0.1;  // the tabs' fixed joint threshold

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // qputenv changes the environment of the whole process, so a value left behind would steer
    // later detectors as well. Tying it to a scope removes it even when an ASSERT returns from the
    // middle of a test.
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name) { qputenv(name, value); }
    // Unsets the variable and does not restore an earlier value, so two nested scopes on the same
    // name would not work.
    ~ScopedEnv() { qunsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
};

}  // namespace

TEST(SkeletonJointFromPoint, ValidityFlipAndNonFiniteValues) {
    const struct {
        const char* name;  // the fault the row catches
        PosePoint point;
        bool valid;
        double x, y;
    } kCases[] = {
        {"bottom-left-corner-flipped-to-the-top-measure", {true, 0.0, 0.0, 0.9}, true, 0.0, 1.0},
        {"y-not-flipped", {true, 0.25, 0.8, 0.5}, true, 0.25, 0.2},
        {"threshold-itself-counted-valid", {true, 0.5, 0.5, 0.1}, false, 0.0, 0.0},
        {"just-above-threshold-refused", {true, 0.5, 0.5, 0.1000001}, true, 0.5, 0.5},
        {"joint-not-returned-kept", {false, 0.5, 0.5, 0.9}, false, 0.0, 0.0},
        {"nan-x-drawn-somewhere", {true, kNaN, 0.5, 0.9}, false, 0.0, 0.0},
        {"infinite-y-drawn-off-screen", {true, 0.5, kInf, 0.9}, false, 0.0, 0.0},
        {"nan-confidence-taken-as-valid", {true, 0.5, 0.5, kNaN}, false, 0.0, 0.0},
        {"infinite-confidence-taken-as-valid", {true, 0.5, 0.5, kInf}, false, 0.0, 0.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each row differs from a good point in one respect, so a failing trace name points to one
        // rule. The threshold is exclusive: 0.1 is refused and 0.1000001 passes.
        const SkeletonJoint joint = skeletonJointFromPoint(c.point, kValidAbove);
        EXPECT_EQ(joint.valid, c.valid);
        EXPECT_DOUBLE_EQ(joint.x, c.x);
        // The flip is 1 - y, and in binary 1 - 0.8 falls a few units in the last place short of
        // 0.2. DOUBLE_EQ allows four such units, where a plain EXPECT_EQ would fail.
        EXPECT_DOUBLE_EQ(joint.y, c.y);
        if (!c.valid) EXPECT_EQ(joint.confidence, 0.0) << "an invalid joint keeps nothing";
    }
}

TEST(UnavailableBodyPoseDetector, FindsNothingAndSaysSoOnce) {
    // The capture has to exist before the detector is made, so that a message logged during
    // construction is counted too.
    test::LogCapture log;
    auto detector = makeUnavailableBodyPoseDetector();
    EXPECT_FALSE(detector->isAvailable());
    QImage frame(64, 36, QImage::Format_ARGB32);
    frame.fill(Qt::white);
    for (uint64_t n = 0; n < 5; ++n) {
        const PoseDetection detection = detector->detect(frame, n);
        // An unavailable detector finds nobody but does not report a failure; the flag and the
        // empty list are separate answers, and the script's "fail" is what sets the flag.
        EXPECT_FALSE(detection.failed);
        EXPECT_TRUE(detection.observations.empty());
    }
    log.drain();
    // Five frames and a count of exactly one: the message must not come once per frame. Whether it
    // comes at creation or with the first frame is left open.
    EXPECT_EQ(log.count(LogLevel::INFO, "pose", "Body-pose detection is unavailable in this build"), 1u);
}

TEST(PoseScript, MalformedLinesAreNamed) {
    const struct {
        const char* name;  // the fault the row catches
        const char* text;
        const char* error;
    } kCases[] = {
        {"unknown-joint-ignored", "0 body 0.9 nose=0.5,0.5,0.9\n1 body 0.9 elbow=0.1,0.2,0.3\n",
         "line 2: unknown joint \"elbow\""},
        {"joint-missing-a-value", "\n# comment\n0 body 0.9 neck=0.5,0.5\n", "line 3: joint \"neck\" needs <x>,<y>,<confidence>"},
        {"joint-twice-silently-overwritten", "0 body 1 root=0,0,1 root=1,1,1",
         "line 1: joint \"root\" given twice"},
        {"body-without-confidence", "4 body", "line 1: \"body\" needs the body's confidence"},
        {"reversed-range", "5-2 none", "line 1: bad frames \"5-2\"; expected N, N-M or *"},
        {"negative-frame", "-1 none", "line 1: bad frames \"-1\"; expected N, N-M or *"},
        {"unknown-kind", "0 bodies 0.9", "line 1: expected body, none or fail after the frames, found \"bodies\""},
        {"fail-with-extra", "0 fail now", "line 1: \"fail\" takes nothing more"},
        {"not-a-number", "0 body 0.9 nose=a,0.5,0.9", "line 1: joint \"nose\" needs <x>,<y>,<confidence>"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PoseScript script;
        script.entries.resize(1);
        QString error;
        EXPECT_FALSE(parsePoseScript(c.text, &script, &error));
        EXPECT_EQ(error.toStdString(), c.error);
        EXPECT_EQ(script.entries.size(), 1u) << "a rejected script leaves the old one";
    }
}

TEST(PoseScript, PlaysFramesRangesDefaultsAndFailures) {
    PoseScript script;
    QString error;
    // Two lines for the same frames give two bodies, in script order. Leading blanks and a comment
    // after the values are allowed as well as whole comment lines.
    ASSERT_TRUE(parsePoseScript("  # two bodies in frames 0 to 2\n"
                                "0-2 body 0.9 nose=0.5,0.75,0.9 left_wrist=nan,0.5,0.8\n"
                                "0-2 body 0.7 root=0.25,0.5,0.6   # second\n"
                                "3 fail\n"
                                "4 none\n"
                                "* body 0.5 neck=0.1,0.2,0.3\n",
                                &script, &error))
        << error.toStdString();

    // Frame 1 lies inside 0-2 and so gets those two bodies; the "*" body must not be added as a
    // third.
    const PoseDetection first = scriptedDetection(script, 1);
    ASSERT_EQ(first.observations.size(), 2u);
    EXPECT_DOUBLE_EQ(first.observations[0].confidence, 0.9);
    const PosePoint& nose = first.observations[0].points[size_t(PoseJoint::Nose)];
    EXPECT_TRUE(nose.found);
    EXPECT_DOUBLE_EQ(nose.y, 0.75);
    // The parser takes "nan" as a number although it refuses "a", so a script can produce
    // non-finite points. isnan is needed because NaN is not equal even to itself.
    EXPECT_TRUE(std::isnan(first.observations[0].points[size_t(PoseJoint::LeftWrist)].x));
    EXPECT_FALSE(first.observations[0].points[size_t(PoseJoint::Neck)].found) << "unnamed joints are not found";
    EXPECT_TRUE(first.observations[1].points[size_t(PoseJoint::Root)].found);

    const PoseDetection failed = scriptedDetection(script, 3);
    // A failed frame carries the flag and no bodies, which tells it from frame 4, where "none"
    // gives an empty list without the flag.
    EXPECT_TRUE(failed.failed);
    EXPECT_TRUE(failed.observations.empty());
    EXPECT_TRUE(scriptedDetection(script, 4).observations.empty()) << "\"none\" keeps \"*\" away";
    EXPECT_FALSE(scriptedDetection(script, 4).failed);
    const PoseDetection other = scriptedDetection(script, 99);
    ASSERT_EQ(other.observations.size(), 1u) << "frames no line names take the \"*\" lines";
    EXPECT_TRUE(other.observations[0].points[size_t(PoseJoint::Neck)].found);
}

TEST(MakeBodyPoseDetector, ChoosesTheScriptOrStaysUnavailable) {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.pose");
    const QString bad = dir.filePath("bad.pose");
    {
        // Both files go out of scope at the end of this block, and QFile's destructor flushes and
        // closes them, so the scripts are complete on disk before a detector reads them.
        QFile f(good);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0 body 0.8 nose=0.5,0.5,0.9\n");
        QFile g(bad);
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write("0 none\n1 body 0.8 knee=0.5,0.5,0.9\n");
    }
    // The picture's content plays no part below; the scripted answers depend on the frame number
    // passed beside it.
    QImage frame(8, 8, QImage::Format_ARGB32);
    {
        ScopedEnv env("QELT_POSE_SCRIPT", good.toLocal8Bit());
        auto detector = makeBodyPoseDetector();
        EXPECT_TRUE(detector->isAvailable());
        EXPECT_EQ(detector->detect(frame, 0).observations.size(), 1u);
        // No line names frame 1 and there is no "*" line, so the answer is empty while the
        // detector stays available.
        EXPECT_TRUE(detector->detect(frame, 1).observations.empty());
    }
    {
        test::LogCapture log;
        ScopedEnv env("QELT_POSE_SCRIPT", bad.toLocal8Bit());
        auto detector = makeBodyPoseDetector();
        EXPECT_FALSE(detector->isAvailable());
        EXPECT_TRUE(detector->detect(frame, 1).observations.empty());
        log.drain();
        EXPECT_EQ(log.count(LogLevel::ERROR, "pose",
                            ("QELT_POSE_SCRIPT: " + bad + ": line 2: unknown joint \"knee\"").toStdString()),
                  1u);
        // A rejected script falls back to the unavailable detector, so the log holds both the
        // ERROR with file and line and the usual INFO message.
        EXPECT_EQ(log.count(LogLevel::INFO, "pose", "Body-pose detection is unavailable"), 1u);
    }
    {
        test::LogCapture log;
        ScopedEnv env("QELT_POSE_SCRIPT", dir.filePath("missing.pose").toLocal8Bit());
        // A script that cannot be read counts as an error, not as an unset variable: the path is
        // named in the log and the detector is unavailable.
        EXPECT_FALSE(makeBodyPoseDetector()->isAvailable());
        log.drain();
        EXPECT_EQ(log.count(LogLevel::ERROR, "pose", "QELT_POSE_SCRIPT: " + dir.filePath("missing.pose").toStdString() + ": cannot read"), 1u);
    }
}
