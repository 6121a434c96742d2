// The scripted body-pose detector of QELT_POSE_SCRIPT: parser and player.
#include "tovrin.camera.pose.script.h"

#include "quorvel.logging.engine.h"

#include <QFile>
#include <QList>
#include <QLocale>

#include <array>
#include <cmath>

namespace QELTQuorvel {

namespace {

// Script names of the joints, in record order (PoseJoint).
constexpr std::array<const char*, kPoseJointCount> kJointNames = {
    "nose",      "neck",       "left_shoulder", "right_shoulder", "left_elbow",
    "right_elbow", "left_wrist", "right_wrist", "left_hip",       "right_hip",
    "left_knee", "right_knee", "left_ankle",    "right_ankle",    "root",
};

// The match is exact, so "Nose" is unknown. The result indexes PoseObservation::points directly,
// which works only while kJointNames stays in PoseJoint order.
int jointIndex(const QByteArray& name) {
    for (int i = 0; i < kPoseJointCount; ++i)
        if (name == kJointNames[size_t(i)]) return i;
    return -1;
}

// A number as a detector may report it, "nan" and "inf" included.
bool parseNumber(const QByteArray& text, double* value) {
    const QByteArray lower = text.toLower();
    if (lower == "nan") *value = std::nan("");
    else if (lower == "inf" || lower == "+inf") *value = INFINITY;
    else if (lower == "-inf") *value = -INFINITY;
    else {
        // The C locale keeps "0.5" readable whatever decimal sign the user's locale has.
        bool ok = false;
        *value = QLocale::c().toDouble(QString::fromLatin1(text), &ok);
        return ok;
    }
    return true;
}

bool parseFrameNumber(const QByteArray& text, uint64_t* value) {
    bool ok = false;
    *value = text.toULongLong(&ok);
    // Signs are refused by hand because the conversion itself accepts a leading '+'. This also
    // stops "3--7", which parseFrames cuts at the first dash into "3" and "-7".
    return ok && !text.startsWith('+') && !text.startsWith('-');
}

bool parseFrames(const QByteArray& text, PoseScriptEntry* entry) {
    if (text == "*") {
        entry->everyOtherFrame = true;
        return true;
    }
    // "3-7" gives first 3 and last 7, both included. "7-3" fails the order test, and "-5" fails
    // because nothing stands before the dash.
    const int dash = text.indexOf('-');
    if (dash < 0) {
        if (!parseFrameNumber(text, &entry->firstFrame)) return false;
        entry->lastFrame = entry->firstFrame;
        return true;
    }
    return parseFrameNumber(text.left(dash), &entry->firstFrame) &&
           parseFrameNumber(text.mid(dash + 1), &entry->lastFrame) && entry->firstFrame <= entry->lastFrame;
}

// "<joint>=<x>,<y>,<confidence>" into `body`; an error text when malformed.
QString parseJoint(const QByteArray& field, PoseObservation* body) {
    const int eq = field.indexOf('=');
    const QByteArray name = field.left(eq);
    const int index = jointIndex(name);
    // Without '=' the message quotes the whole field, otherwise only the part before it.
    if (eq < 0 || index < 0) return QStringLiteral("unknown joint \"%1\"").arg(QString::fromUtf8(field.left(eq < 0 ? field.size() : eq)));
    PosePoint& point = body->points[size_t(index)];
    // found is set only after all three values have parsed, so here it serves as the mark of an
    // earlier field for the same joint.
    if (point.found) return QStringLiteral("joint \"%1\" given twice").arg(QString::fromLatin1(name));
    const QList<QByteArray> values = field.mid(eq + 1).split(',');
    // The values are written straight into the point, so a failure can leave it half filled.
    // parsePoseScript then drops the entire entry.
    if (values.size() != 3 || !parseNumber(values[0], &point.x) || !parseNumber(values[1], &point.y) ||
        !parseNumber(values[2], &point.confidence))
        return QStringLiteral("joint \"%1\" needs <x>,<y>,<confidence>").arg(QString::fromLatin1(name));
    point.found = true;
    return {};
}

// A "*" entry covers no frame here, which lets scriptedDetection tell frames named by number from
// the rest.
bool covers(const PoseScriptEntry& entry, uint64_t frame) {
    return !entry.everyOtherFrame && entry.firstFrame <= frame && frame <= entry.lastFrame;
}

class ScriptedBodyPoseDetector final : public BodyPoseDetector {
public:
    explicit ScriptedBodyPoseDetector(PoseScript script) : m_script(std::move(script)) {}
    bool isAvailable() const override { return true; }
    // The picture is ignored: the answer depends on the frame number alone, so the same number
    // gives the same bodies each time.
    PoseDetection detect(const QImage&, uint64_t frameNumber) override {
        return scriptedDetection(m_script, frameNumber);
    }

private:
    const PoseScript m_script;
};

}  // namespace

// Entries gather in a local script that replaces the caller's only after the last line has parsed.
// The error text is written only on failure.
bool parsePoseScript(const QByteArray& text, PoseScript* script, QString* error) {
    PoseScript parsed;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        // The comment is cut before the line is split, so it may follow an entry on the same line.
        if (const int hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
        // simplified() turns tabs and runs of spaces into one space and drops a trailing carriage
        // return, so no field is empty except the single one of a blank line.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 1 && fields[0].isEmpty()) continue;
        // Blank and comment lines count too, so the number matches what an editor shows.
        auto malformed = [&](const QString& why) {
            *error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        };
        PoseScriptEntry entry;
        if (!parseFrames(fields[0], &entry))
            return malformed(QStringLiteral("bad frames \"%1\"; expected N, N-M or *").arg(QString::fromUtf8(fields[0])));
        // value(1) gives an empty kind when the line holds only frames, which ends in the last
        // branch instead of reading past the list.
        const QByteArray kind = fields.value(1);
        if (kind == "none" || kind == "fail") {
            if (fields.size() != 2) return malformed(QStringLiteral("\"%1\" takes nothing more").arg(QString::fromLatin1(kind)));
            entry.kind = kind == "none" ? PoseScriptEntry::Kind::None : PoseScriptEntry::Kind::Fail;
        } else if (kind == "body") {
            entry.kind = PoseScriptEntry::Kind::Body;
            if (fields.size() < 3 || !parseNumber(fields[2], &entry.body.confidence))
                return malformed(QStringLiteral("\"body\" needs the body's confidence"));
            // Fields 0 to 2 are frames, kind and confidence, so joints start at 3. A body with no
            // joints is accepted.
            for (int f = 3; f < fields.size(); ++f)
                if (const QString why = parseJoint(fields[f], &entry.body); !why.isEmpty()) return malformed(why);
        } else {
            return malformed(QStringLiteral("expected body, none or fail after the frames, found \"%1\"")
                                 .arg(QString::fromUtf8(kind)));
        }
        parsed.entries.push_back(std::move(entry));
    }
    *script = std::move(parsed);
    // A text with no entries is valid too; each frame then has no bodies.
    return true;
}

PoseDetection scriptedDetection(const PoseScript& script, uint64_t frameNumber) {
    bool named = false;
    // The first pass only asks whether a numbered entry names the frame, since a "*" line may
    // stand before or after it in the file.
    for (const PoseScriptEntry& entry : script.entries) named = named || covers(entry, frameNumber);
    PoseDetection detection;
    for (const PoseScriptEntry& entry : script.entries) {
        // With "3 none" and "* body 0.9", frame 3 uses only the first entry and has no bodies,
        // while frame 4 uses only the second and has one.
        if (named ? !covers(entry, frameNumber) : !entry.everyOtherFrame) continue;
        if (entry.kind == PoseScriptEntry::Kind::Fail) detection.failed = true;
        if (entry.kind == PoseScriptEntry::Kind::Body) detection.observations.push_back(entry.body);
    }
    // One fail entry outweighs the frame's body entries, wherever it stands among them, and keeps
    // the rule that a failed detection has no observations.
    if (detection.failed) detection.observations.clear();
    return detection;
}

std::unique_ptr<BodyPoseDetector> makeScriptedBodyPoseDetector(PoseScript script, const QString& source) {
    QUORVEL_LOG(LogLevel::INFO, "pose",
                "Body-pose detection plays the script " + source.toStdString() + " (" +
                    std::to_string(script.entries.size()) + " entries)");
    return std::make_unique<ScriptedBodyPoseDetector>(std::move(script));
}

std::unique_ptr<BodyPoseDetector> loadScriptedBodyPoseDetector(const QString& path) {
    QFile file(path);
    QString error;
    PoseScript script;
    if (!file.open(QIODevice::ReadOnly)) error = QStringLiteral("%1: cannot read: %2").arg(path, file.errorString());
    else if (!parsePoseScript(file.readAll(), &script, &error)) error = path + QStringLiteral(": ") + error;
    // Both failures leave a text in error, so an empty one means the script parsed. The null sends
    // makeBodyPoseDetector on to the unavailable detector.
    if (!error.isEmpty()) {
        QUORVEL_LOG(LogLevel::ERROR, "pose", "QELT_POSE_SCRIPT: " + error.toStdString() + "; the script is not used");
        return nullptr;
    }
    return makeScriptedBodyPoseDetector(std::move(script), path);
}

}  // namespace QELTQuorvel
