// WordGen tab: words from readings as the user sees them, the history and
// its box, speech requests, the applier against the slider, readings from a
// meter thread racing the GUI, and a test-bed run from a reading file.
#include "tovrin.paranormal.wordgen.h"

#include "emf390.emulator.h"
#include "fake.speech.output.h"
#include "fake.window.services.h"
#include "instrument.tab.fixture.h"
#include "log.capture.h"
#include "program.run.h"
#include "tovrin.device.ports.h"
#include "tovrin.feature.rows.h"
#include "tovrin.main.window.h"
#include "tovrin.settings.store.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace QELTQuorvel;
using namespace QELTQuorvel::test;

namespace {

// The caller owns the returned store, which lets the race test hold six with different values at
// once.
std::unique_ptr<FeatureSettings> wordGenSettings() { return freshFeatureSettings("WordGen", "WordGen", wordGenSettingSpecs()); }

struct WordGenFixture {
    // Speech must be declared before the widget: members are initialised in declaration order, and
    // the widget's initialiser uses this pointer. Sharing it lets a test read the requests after
    // the widget has received its copy.
    std::shared_ptr<FakeSpeechOutput> speech = std::make_shared<FakeSpeechOutput>();
    WordGenWidget widget{nullptr, speech};
};

// One worked reading is followed through its outputs. Seeding with 1.0 and then reading 5.0 moves
// the baseline to 0.99 + 0.05 = 1.04, which leaves the deviation of 3.96 mG.
TEST(WordGenWidget, WorkedWordIsShownRecordedSpokenAndLogged) {
    LogCapture log;
    WordGenFixture f;
    auto settings = wordGenSettings();
    applyWordGenSettings(&f.widget, *settings);
    QSignalSpy words(&f.widget, &WordGenWidget::wordGenerated);
    f.widget.startButton()->click();
    EXPECT_EQ(f.widget.wordLabel()->text(), "...");
    f.widget.onEMFReading(1.0, 0.0);  // seeds the baseline
    f.widget.onEMFReading(5.0, 1.0);  // deviation 3.96 mG ≥ 2.0
    // Labels and the history box are updated through the event queue, so they are checked only
    // after it has been drained.
    drainEvents();

    // Only the display uses capitals; the signal, the speech request and the log line carry the
    // dictionary's lower-case word.
    EXPECT_EQ(f.widget.wordLabel()->text(), "CHILD");
    EXPECT_TRUE(f.widget.wordLabel()->styleSheet().contains("color: #ff4444"));
    EXPECT_TRUE(f.widget.historyBox()->toPlainText().contains("CHILD (EMF: 5.00 mG)"));
    ASSERT_EQ(words.count(), 1);
    const auto word = words.at(0).at(0).value<WordGenWord>();
    EXPECT_EQ(word.word, "child");
    EXPECT_EQ(word.index, 17);
    EXPECT_EQ(word.efVm, 1.0);
    ASSERT_EQ(f.speech->requests().size(), 1u);
    EXPECT_EQ(f.speech->requests()[0].voiceName, "Samantha");
    EXPECT_EQ(f.speech->requests()[0].wordsPerMinute, 120);
    EXPECT_EQ(f.speech->requests()[0].text, "child");
    EXPECT_EQ(f.widget.statusLabel()->text(),
              QString("EMF: 5.00 mG | EF: 1.0 V/m | Baseline: %1 mG").arg(std::fma(5.0, 0.01, 0.99), 0, 'f', 2));
    // The log is drained before counting, so that entries still on their way are included. The
    // expected text uses std::to_string, which prints six decimals.
    log.drain();
    EXPECT_EQ(log.count(LogLevel::INFO, "wordgen",
                        "WORD: child (EMF: 5.000000 mG, deviation: " + std::to_string(std::fabs(5.0 - std::fma(5.0, 0.01, 0.99))) + " mG)"),
              1u);
    EXPECT_EQ(log.count(LogLevel::INFO, "wordgen", "WordGen session started — threshold 2.000000 mG"), 1u);
}

// While stopped, readings reach the status line but not the detector: the baseline stays at 0.00,
// although a jump from 3 to 300 mG would fire in a running session. The next START can therefore
// seed from its own first reading.
TEST(WordGenWidget, StatusUpdatesWhileStoppedButNothingFires) {
    WordGenFixture f;
    f.widget.onEMFReading(3.0, 0.5);
    f.widget.onEMFReading(300.0, 0.5);
    drainEvents();
    EXPECT_EQ(f.widget.statusLabel()->text(), "EMF: 300.00 mG | EF: 0.5 V/m | Baseline: 0.00 mG");
    EXPECT_EQ(f.widget.wordLabel()->text(), "WORDGEN");
    EXPECT_TRUE(f.speech->requests().empty());
}

TEST(WordGenWidget, SpeechOffSpeaksNothingEmptyVoiceIsPassedAsEmpty) {
    const struct {
        const char* name;
        bool speak;
        const char* voice;
        size_t requests;
    } kCases[] = {
        {"speech-off-starts-no-process", false, "Alex", 0},
        {"empty-voice-reaches-speaker-which-maps-it-to-samantha", true, "", 1},
        {"chosen-voice-passed-on", true, "Victoria", 1},
    };
    for (const auto& c : kCases) {
        WordGenFixture f;
        f.widget.setSpeakWords(c.speak);
        f.widget.setVoice(c.voice);
        f.widget.onStartClicked();
        f.widget.onEMFReading(1.0, 0.0);
        f.widget.onEMFReading(5.0, 1.0);
        // No events are drained here, so the speech request has to be made inside onEMFReading
        // itself. The size is asserted first because the checks below index the first request.
        ASSERT_EQ(f.speech->requests().size(), c.requests) << c.name;
        if (c.requests) {
            EXPECT_EQ(f.speech->requests()[0].voiceName, QString(c.voice)) << c.name;
            // The widget passes an empty voice on unchanged and leaves the choice of a default to
            // the speech side. Argument 1 of the espeak command line is the voice.
            EXPECT_EQ(espeakArguments(f.speech->requests()[0]).at(1),
                      espeakVoiceFor(c.voice)) << c.name;
        }
    }
}

TEST(WordGenWidget, HistoryKeepsFiftyBoxKeepsNewestLines) {
    WordGenFixture f;
    f.widget.setSpeakWords(false);
    f.widget.setCooldownLength(1);
    // The baseline moves by only 1 % of the difference, so it falls ever further behind a rising
    // series and the deviation stays above 0.05 mG after the first step.
    f.widget.setThresholdMg(0.05);  // every rising reading outside the cooldown fires
    f.widget.onStartClicked();
    f.widget.onEMFReading(1.0, 0.0);
    // Twenty more words than the box has lines, so the oldest lines must have been dropped by the
    // end.
    const int words = WordGenWidget::kHistoryBoxLines + 20;
    // The first pass repeats the seed value and does not fire. After that, firing and cooldown
    // alternate: 2.0 fires, 3.0 is skipped, 4.0 fires. This makes exactly as many words as
    // intended, the last one at 2 * words mG.
    for (int i = 0; i < 2 * words; ++i) f.widget.onEMFReading(1.0 + i, 0.0);
    drainEvents();
    const auto history = f.widget.history();
    ASSERT_EQ(history.size(), WordGenWidget::kHistoryLength);
    // The two views run in opposite directions: the newest word is first in the history and last
    // in the box.
    EXPECT_EQ(history.front().emfMg, 2.0 * words) << "newest first";
    EXPECT_EQ(f.widget.historyBox()->document()->blockCount(), WordGenWidget::kHistoryBoxLines);
    EXPECT_TRUE(f.widget.historyBox()->document()->lastBlock().text().contains(
        QString("(EMF: %1.00 mG)").arg(2 * words)));
}

// Applied settings and the slider both write the threshold, but the applier does not move the
// slider. After applying 5.0 the detector uses 5.0 while slider and label still show 2.0.
TEST(WordGenWidget, ApplierSetsThresholdWhileSliderKeepsItsLabel) {
    WordGenFixture f;
    auto settings = wordGenSettings();
    settings->setValue("thresholdMg", 5.0);
    settings->setValue("cooldown", 0);
    settings->setValue("speakWords", false);
    settings->setValue("ttsVoice", "Karen");
    applyWordGenSettings(&f.widget, *settings);
    EXPECT_EQ(f.widget.thresholdMg(), 5.0);
    EXPECT_EQ(f.widget.cooldownLength(), 1) << "a cooldown below 1 is raised to 1";
    EXPECT_FALSE(f.widget.speakWords());
    EXPECT_EQ(f.widget.voice(), "Karen");
    EXPECT_EQ(f.widget.thresholdLabel()->text(), "2.0 mG");
    EXPECT_EQ(f.widget.sensitivitySlider()->value(), 20);

    // The slider counts tenths of a milligauss, so 35 means 3.5. Moving it replaces the threshold
    // that the settings applied.
    f.widget.sensitivitySlider()->setValue(35);
    EXPECT_EQ(f.widget.thresholdMg(), 3.5);
    EXPECT_EQ(f.widget.thresholdLabel()->text(), "3.5 mG");
}

TEST(WordGenWidget, StartResetsBaselineStopKeepsWordAndHistory) {
    WordGenFixture f;
    f.widget.onStartClicked();
    f.widget.onEMFReading(1.0, 0.0);
    f.widget.onEMFReading(5.0, 1.0);
    drainEvents();
    f.widget.stopButton()->click();
    EXPECT_TRUE(f.widget.startButton()->isEnabled());
    EXPECT_FALSE(f.widget.stopButton()->isEnabled());
    EXPECT_EQ(f.widget.stateLabel()->text(), "Idle");
    EXPECT_EQ(f.widget.wordLabel()->text(), "CHILD");
    EXPECT_TRUE(f.widget.wordLabel()->styleSheet().contains("#1a3a2a")) << "idle style after STOP";
    EXPECT_EQ(f.widget.history().size(), 1u);
    // STOP leaves the baseline at 1.04, because resetting the detector belongs to START.
    EXPECT_NE(f.widget.detector().baselineMg(), 0.0) << "STOP keeps the baseline";
    f.widget.startButton()->click();
    EXPECT_EQ(f.widget.detector().baselineMg(), 0.0) << "START reseeds";
    // Measured against the kept baseline this reading would deviate by almost 890 mG. After the
    // reset it becomes the new seed and its deviation is 0.
    f.widget.onEMFReading(900.0, 0.0);
    EXPECT_EQ(f.widget.history().size(), 1u) << "the first reading after START cannot fire";
}

// Readings on a meter thread while the GUI thread applies settings, moves
// the slider and starts and stops: run under ThreadSanitizer too.
TEST(WordGenWidget, ReadingsRaceAppliersAndButtons) {
    WordGenFixture f;
    // Stored once: writing the store is slow and not what races here.
    std::vector<std::unique_ptr<FeatureSettings>> variants;
    const QStringList voices{"Alex", "Daniel", ""};
    // The variants mix thresholds from 0.5 to 5.5, cooldowns of 1 to 3, speech on and off, and an
    // empty voice, so successive applies really change the shared values.
    for (int v = 0; v < 6; ++v) {
        variants.push_back(wordGenSettings());
        variants.back()->setValue("thresholdMg", 0.5 + v);
        variants.back()->setValue("cooldown", 1 + v % 3);
        variants.back()->setValue("speakWords", v % 2 == 0);
        variants.back()->setValue("ttsVoice", voices[v % 3]);
    }
    f.widget.onStartClicked();
    // The meter runs at most a few readings ahead of the GUI thread, as a
    // polled meter does, so the queued updates never pile up.
    std::atomic<bool> stop{false};
    // This counts the readings the meter may still feed. The GUI loop adds to it and the meter
    // takes from it.
    std::atomic<int> budget{0};
    std::thread meter([&] {
        for (int i = 0; !stop.load(); ++i) {
            while (budget.load() == 0 && !stop.load()) std::this_thread::yield();
            // Only the meter thread subtracts, so a count it has seen above zero cannot disappear
            // before this line. If stop ends the wait at zero, one last reading may still go
            // through.
            budget.fetch_sub(1);
            // The values jump between 1 and 19 mG, which keeps deviations large enough to produce
            // words during the race.
            f.widget.onEMFReading(1.0 + (i % 7) * 3.0, 0.25 * (i % 5));
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Ten readings are granted per pass, 2000 in all, and drainEvents at the end of the pass
        // clears the updates they queue.
        budget.fetch_add(10);
        applyWordGenSettings(&f.widget, *variants[size_t(i) % variants.size()]);
        // Slider values of 1 to 100 ask for 0.1 to 10.0 mG and overwrite the threshold applied
        // just before, so both ways of writing it compete with the meter.
        f.widget.sensitivitySlider()->setValue(1 + i % 100);
        // A session stopped in one pass is started again in the next, beginning with the very
        // first pass. The last stop is at 187 and the last start at 188, so the loop ends with a
        // running session.
        if (i % 17 == 0) f.widget.onStopClicked();
        if (i % 17 == 1) f.widget.onStartClicked();
        drainEvents();
    }
    while (budget.load() > 0) std::this_thread::yield();  // every granted reading was fed
    stop = true;
    // The budget is reduced before the reading is fed, so a budget of zero does not show that the
    // last call has returned. Joining does, and only then is the history examined.
    meter.join();
    drainEvents();
    EXPECT_LE(f.widget.history().size(), WordGenWidget::kHistoryLength);
    // Still consistent afterwards: a fresh session picks the worked word.
    f.widget.setThresholdMg(2.0);
    // Starting again must clear both the baseline and any leftover cooldown; otherwise the second
    // reading below could be skipped and the newest word would be one from the race.
    f.widget.onStartClicked();
    f.widget.onEMFReading(1.0, 0.0);
    f.widget.onEMFReading(5.0, 1.0);
    ASSERT_FALSE(f.widget.history().empty());
    EXPECT_EQ(f.widget.history().front().word, "child");
}

// Right after the WordGen tab the window hands the meter's readings to it:
// the emulated meter's totals reach the tab's status line.
TEST(WordGenWindow, MeterReadingsReachTheTabOnceItIsRegistered) {
    test::Emf390Emulator meter;
    meter.standardMeter();
    ASSERT_TRUE(meter.ready());
    QTemporaryDir dir;
    const QString location = dir.filePath("cu.wchusbserial-1");
    // The emulator's terminal gets a serial-style name through a link in the temporary directory.
    // Directory and emulator are declared before the window and so are destroyed after it, which
    // keeps the path valid while the window uses it.
    ASSERT_TRUE(QFile::link(QString::fromStdString(meter.pty.devicePath()), location));
    SerialPortEntry port;
    port.systemLocation = location;
    port.portName = "cu.wchusbserial-1";
    port.hasVendorId = port.hasProductId = true;
    port.vendorId = 0x1A86;
    port.productId = 0x7523;
    MainWindowEnvironment env = test::isolatedWindowEnvironment();
    // A fixed list replaces port enumeration, so the window finds this one entry whatever is
    // plugged into the host.
    env.serialPorts = std::make_shared<StaticSerialPortEnumerator>(std::vector<SerialPortEntry>{port});
    TovrinMainWindow window(env, {});
    ASSERT_NE(window.emf390Device(), nullptr);
    auto* page = qobject_cast<WordGenWidget*>(window.featurePage("WordGen"));
    ASSERT_NE(page, nullptr);
    // START is never pressed; the status line follows readings while the tab is idle as well. Only
    // the first digit of the field is compared, and the generous limit leaves time for the device
    // to connect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->statusLabel()->text().startsWith("EMF: 12.50 mG | EF: 3."); }, 20000))
        << page->statusLabel()->text().toStdString();
}

// Black box: the instrument test bed feeds readings from its worker thread
// and presses START from the file.
TEST(WordGenTestbed, WordFromReadingFile) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-instrument-testbed");
    // The tool is a separate program, so its absence skips the test instead of failing it.
    if (!QFile::exists(tool)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    QFile readings(dir.filePath("emf.txt"));
    ASSERT_TRUE(readings.open(QIODevice::WriteOnly));
    // A line starting with # is a comment, !press: clicks the button with that text, and a comma
    // between the two numbers is accepted. START comes first because readings taken before it
    // could not seed the detector.
    readings.write("# seed, then the worked reading\n!press:START WORDGEN\n1.0 0\n@20\n5.0, 1.0\n");
    readings.close();
    QFile settings(dir.filePath("wordgen.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("ttsVoice=Daniel\n");
    settings.close();

    test::ProgramRun run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable is set only in the environment handed to the child process, so the other tests
    // in this program are unaffected.
    env.insert("QELT_SPEECH_DIR", dir.path());
    run.setProcessEnvironment(env);
    run.start(tool, {"--instrument", "wordgen", "--size", "900x500", "--readings", readings.fileName(), "--settings",
                     settings.fileName(), "--screenshot", dir.filePath("shot.png")});
    ASSERT_TRUE(run.waitForFinished(30000));
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString() << out.toStdString();
    EXPECT_TRUE(out.contains("label: CHILD\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("label: ACTIVE — listening for EMF fluctuations...\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("label: EMF: 5.00 mG | EF: 1.0 V/m")) << out.toStdString();
    // An image that cannot be loaded has size 0 by 0, so this check also catches a missing or
    // unreadable screenshot.
    EXPECT_EQ(QImage(dir.filePath("shot.png")).size(), QSize(900, 500));
}

TEST(WordGenTestbed, MalformedReadingLineExitsTwoNamingTheLine) {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-instrument-testbed");
    if (!QFile::exists(tool)) GTEST_SKIP() << "test bed not built";
    QTemporaryDir dir;
    QFile readings(dir.filePath("emf.txt"));
    ASSERT_TRUE(readings.open(QIODevice::WriteOnly));
    readings.write("1.0 0\n\n2.0 zero\n");
    readings.close();
    test::ProgramRun run;
    run.start(tool, {"--instrument", "wordgen", "--readings", readings.fileName()});
    ASSERT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(run.readAllStandardError()).contains("emf.txt:3: not a number: \"zero\""));
}

}  // namespace
