// EVP session panel: marks stamped with seconds into the session, the
// session clock, the stop summary, session restarts, the button states, the
// honest status text, the mark cap and the applier.
#include "tovrin.paranormal.evp.recorder.h"
#include "instrument.testbed.run.h"

#include "tovrin.feature.rows.h"
#include "tovrin.settings.store.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <QFile>

#include <QRegularExpression>

#include <QImage>

using namespace QELTQuorvel;

namespace {

// A panel on a hand-moved monotonic clock that starts far from zero, so a
// stamp taken from the raw clock instead of the session shows up.
struct Panel {
    // Declared before the widget because its clock reads this field through the captured pointer:
    // members are built in order of declaration, so a time asked for during construction already
    // finds 1000.0.
    double nowS = 1000.0;
    // The lambda captures the Panel itself, not a copy of the time, so the widget sees every later
    // change of nowS. It also ties the clock to this object's address.
    EVPRecorderWidget widget{nullptr, [this] { return nowS; }};
    // The clock moves first because click() runs the slot before it returns, and the slot reads
    // the time. click() does nothing on a disabled button, so REC, MARK and STOP must come in the
    // order the session allows.
    void recAt(double s) { nowS = s; widget.recordButton()->click(); }
    void markAt(double s) { nowS = s; widget.markButton()->click(); }
    void stopAt(double s) { nowS = s; widget.stopButton()->click(); }
    QString log() const { return widget.markLog()->toPlainText(); }
};

TEST(EvpRecorder, MarksCarryTheSessionsElapsedSecondsAndStopCountsThem) {
    Panel p;
    p.recAt(1000.0);
    p.markAt(1001.5);
    p.markAt(1062.0);
    p.markAt(4723.4);
    // Each stamp is the clock minus the start, in plain seconds with one decimal and no minutes:
    // 1062.0 - 1000.0 gives 62.0, and 4723.4 - 1000.0 gives 3723.4. There is no line break after
    // the last mark.
    EXPECT_EQ(p.log(), "[1.5] MANUAL MARK\n[62.0] MANUAL MARK\n[3723.4] MANUAL MARK");
    // An ASSERT, since the next lines index into the list and must not run on a shorter one.
    ASSERT_EQ(p.widget.marks().size(), 3u);
    EXPECT_DOUBLE_EQ(p.widget.marks()[1].time, 62.0);
    // The stored label keeps its normal case; the capitals belong to the log line.
    EXPECT_EQ(p.widget.marks()[1].label, "Manual mark");
    EXPECT_TRUE(p.widget.marks()[1].manual);
    p.stopAt(4724.0);
    EXPECT_EQ(p.widget.statusLabel()->text(), "Stopped — 3 anomalies marked");
    EXPECT_TRUE(p.widget.statusLabel()->styleSheet().contains("#808090"));
}

TEST(EvpRecorder, ClockShowsHoursMinutesSecondsAndStopKeepsTheLastValue) {
    Panel p;
    EXPECT_EQ(p.widget.timeLabel()->text(), "00:00:00");
    p.recAt(1000.0);
    EXPECT_TRUE(p.widget.clockTimer()->isActive());
    // 3723 s is 1 x 3600 + 2 x 60 + 3, hence 01:02:03.
    p.nowS = 1000.0 + 3723.0;
    p.widget.refreshClock();
    EXPECT_EQ(p.widget.timeLabel()->text(), "01:02:03");
    // Stopping does not redraw the clock: the label keeps the 3723 s of the last refresh although
    // the session ran to 3725.6 s.
    p.stopAt(1000.0 + 3725.6);
    EXPECT_FALSE(p.widget.clockTimer()->isActive());
    EXPECT_EQ(p.widget.timeLabel()->text(), "01:02:03");
    p.nowS += 100.0;
    p.widget.refreshClock();  // a stopped session does not move on
    // The session length was fixed at the stop, so the refresh shows 3725.6 s rounded down,
    // 01:02:05. Had the clock run on for the extra 100 s, it would read 01:03:45.
    EXPECT_EQ(p.widget.timeLabel()->text(), "01:02:05");
}

TEST(EvpRecorder, ClockTextEdges) {
    // Apart from the first, the row names say which mistake the row would catch, and the name is
    // printed on failure. Hours grow beyond two digits instead of wrapping at 24, and a negative
    // time shows as zero.
    const struct { const char* name; double s; const char* want; } kCases[] = {
        {"zero", 0.0, "00:00:00"},
        {"fraction-rounded-up-instead-of-down", 59.99, "00:00:59"},
        {"minute-carry-missing", 60.0, "00:01:00"},
        {"hours-past-a-day-wrapped", 100 * 3600.0 + 1, "100:00:01"},
        {"negative-shown-as-minus", -5.0, "00:00:00"},
    };
    for (const auto& c : kCases) EXPECT_EQ(EVPSessionModel::clockText(c.s), c.want) << c.name;
}

TEST(EvpRecorder, SecondSessionRestartsCountAndClockButKeepsEveryMark) {
    Panel p;
    p.recAt(10.0);
    p.markAt(11.0);
    p.markAt(12.0);
    p.markAt(13.0);
    p.stopAt(20.0);
    // The second session starts at 500.0, so its marks at 502.0 and 507.5 are stamped 2.0 and 7.5.
    // The three earlier marks keep the stamps of their own session.
    p.recAt(500.0);
    EXPECT_EQ(p.widget.timeLabel()->text(), "00:00:00");
    p.markAt(502.0);
    p.markAt(507.5);
    p.stopAt(510.0);
    // Two, not five: the summary counts the session just stopped, while the list and the log run
    // across both.
    EXPECT_EQ(p.widget.statusLabel()->text(), "Stopped — 2 anomalies marked");
    ASSERT_EQ(p.widget.marks().size(), 5u);
    EXPECT_DOUBLE_EQ(p.widget.marks()[3].time, 2.0);
    EXPECT_DOUBLE_EQ(p.widget.marks()[4].time, 7.5);
    EXPECT_EQ(p.log().count("MANUAL MARK"), 5);
}

TEST(EvpRecorder, SessionStatusNeverClaimsARecording) {
    Panel p;
    EXPECT_EQ(p.widget.statusLabel()->text(), "Idle");
    p.recAt(1.0);
    EXPECT_EQ(p.widget.statusLabel()->text(), "SESSION ACTIVE — marks only, no audio recorded");
    EXPECT_EQ(p.widget.statusLabel()->styleSheet(), "color: #ff1744; font-family: Monospace; font-weight: bold;");
    EXPECT_TRUE(p.widget.timeLabel()->styleSheet().contains("#1a0a0a"));
    // findChildren searches the whole widget tree, so a label added later is checked too. The
    // match is case-sensitive and looks for the capitals.
    for (QLabel* l : p.widget.findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains("RECORDING")) << l->text().toStdString();
    p.stopAt(2.0);
    EXPECT_TRUE(p.widget.timeLabel()->styleSheet().contains("#0a0a1a"));
    for (QLabel* l : p.widget.findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains("RECORDING"));
}

TEST(EvpRecorder, ButtonsFollowTheSessionAndMarkOutsideOneStoresNothing) {
    Panel p;
    EXPECT_TRUE(p.widget.recordButton()->isEnabled());
    EXPECT_FALSE(p.widget.stopButton()->isEnabled());
    EXPECT_FALSE(p.widget.markButton()->isEnabled());
    // The button is disabled here and would swallow a click, so only a direct call reaches the
    // slot's own check for a running session.
    p.widget.onMarkClicked();  // a direct call while idle, as a stray signal would
    EXPECT_TRUE(p.widget.marks().empty());
    EXPECT_TRUE(p.log().isEmpty());
    p.recAt(1.0);
    EXPECT_FALSE(p.widget.recordButton()->isEnabled());
    EXPECT_TRUE(p.widget.stopButton()->isEnabled());
    EXPECT_TRUE(p.widget.markButton()->isEnabled());
    p.stopAt(2.0);
    EXPECT_FALSE(p.widget.markButton()->isEnabled());
    EXPECT_TRUE(p.widget.recordButton()->isEnabled());
}

TEST(EvpRecorder, MarksListAndLogKeepOnlyTheNewest) {
    Panel p;
    p.recAt(0.0);
    const int extra = 7;
    // The session starts at 0.0, so mark i is stamped i. With seven more marks than the cap, marks
    // 0 to 6 drop out and the oldest one left is 7.0.
    for (int i = 0; i < EVPSessionModel::kMaxKeptMarks + extra; ++i) p.markAt(double(i));
    ASSERT_EQ(p.widget.marks().size(), size_t(EVPSessionModel::kMaxKeptMarks));
    EXPECT_DOUBLE_EQ(p.widget.marks().front().time, double(extra));
    // The log holds one text block per mark and is trimmed along with the list, so neither grows
    // without limit in a long session.
    EXPECT_EQ(p.widget.markLog()->document()->blockCount(), EVPSessionModel::kMaxKeptMarks);
    EXPECT_TRUE(p.log().startsWith(QString("[%1.0] MANUAL MARK").arg(extra)));
    p.stopAt(1e6);
    // The session's count is the marks made, not the marks kept.
    EXPECT_EQ(p.widget.statusLabel()->text(),
              QString("Stopped — %1 anomalies marked").arg(EVPSessionModel::kMaxKeptMarks + extra));
}

TEST(EvpRecorder, ApplierStoresTheFourSettings) {
    FeatureSettings settings("EvpRecorder-test", "EVP Recorder");
    // Section rows are left out; the other rows each put their default into the store, which the
    // first apply then reads.
    for (const SettingSpec& spec : evpRecorderSettingSpecs())
        if (spec.type != SettingSpec::Section) settings.registerDefault(spec.key, spec.defaultValue);
    EVPRecorderWidget w;
    applyEvpRecorderSettings(&w, settings);
    // Nothing has been set yet, so these are the values an untouched store gives: -20 dB and no
    // automatic start.
    EXPECT_DOUBLE_EQ(w.autoMarkDb, -20.0);
    EXPECT_FALSE(w.autoStart);
    settings.setValue("recordingDir", "/tmp/evp");
    settings.setValue("format", 2);
    settings.setValue("autoMarkDb", -33.5);
    settings.setValue("autoStart", true);
    applyEvpRecorderSettings(&w, settings);
    EXPECT_EQ(w.recordingDir, "/tmp/evp");
    EXPECT_EQ(w.sessionFormat, 2);
    EXPECT_DOUBLE_EQ(w.autoMarkDb, -33.5);
    EXPECT_TRUE(w.autoStart);
    EXPECT_FALSE(w.isRecording());  // autoStart stays stored only
}

}  // namespace

namespace QELTQuorvel {
namespace {

// Black box: the instrument test bed presses the session buttons in time;
// the tab takes no readings, so a reading file is refused by name.
TEST(EvpRecorderTestbed, SessionWithTwoMarksAndNoReadings) {
    QTemporaryDir dir;
    // The number after @ places each press in time. REC must come first, since a mark pressed
    // before it would find its button disabled and the summary would count fewer than two.
    const auto run = test::runInstrumentTestbed(
        dir, "evp", {},
        {"--press", "REC EVP SESSION@0", "--press", "MARK ANOMALY@300", "--press", "MARK ANOMALY@400", "--press",
         "STOP@600", "--screenshot", dir.filePath("evp.png")});
    ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("label: Stopped — 2 anomalies marked\n")) << run.output.toStdString();
    EXPECT_EQ(QImage(dir.filePath("evp.png")).size(), QSize(1280, 720));

    // The same tool is given a readings file. It has to end with exit code 2 and name the
    // instrument, not ignore the file silently.
    const auto refused = test::runInstrumentTestbed(dir, "evp", {{"readings", "1.0 2.0\n"}});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.output.contains("the evp instrument takes no readings")) << refused.output.toStdString();
}

}  // namespace
}  // namespace QELTQuorvel
