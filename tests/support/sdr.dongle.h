// A replay dongle for the SDR tab tests: a connected RTLSDRDevice on a
// generator, with librtlsdr's gain tables of the E4000 and R820T, and an
// event pump that waits on a condition.
#pragma once

#include "tovrin.audio.output.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.settings.dialog.h"
#include "tovrin.settings.store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace QELTQuorvel::testing {

// librtlsdr's E4000 gain steps, tenths of a dB.
inline const std::vector<int> kE4000GainsTenths = {-10, 15, 40, 65, 90, 115, 140, 165, 190, 215, 240, 290, 340, 420};

struct SdrDongle {
    std::shared_ptr<RtlSdrReplayApi> api;
    std::shared_ptr<FakeAudioOutput> audio = std::make_shared<FakeAudioOutput>();
    std::unique_ptr<RTLSDRDevice> device;

    // tuner: R820T (its 29 steps) or E4000; bytes: what every read returns
    // (a constant carrier unless a generator is given).
    explicit SdrDongle(RtlSdrTunerKind tuner = RtlSdrTunerKind::R820T, RtlSdrIqGenerator generator = {}) {
        RtlSdrReplayOptions options;
        options.tuner = tuner;
        if (tuner == RtlSdrTunerKind::E4000) options.gainsTenthsDb = kE4000GainsTenths;
        if (!generator)
            generator = [](uint32_t, uint32_t, uint64_t, uint8_t* buffer, size_t len) {
                for (size_t k = 0; k < len; ++k) buffer[k] = k % 2 ? 128 : 200;
            };
        api = RtlSdrReplayApi::fromGenerator(std::move(generator), options);
        device = std::make_unique<RTLSDRDevice>(api, audio);
        device->connect(0);
        api->clearCalls();
    }
    ~SdrDongle() {
        if (device) device->stopStreaming();
    }
};

// Runs the GUI event loop until pred holds (at most timeoutMs).
template <typename Pred>
bool pumpEventsUntil(Pred pred, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// A settings group of its own for one test, with the rows' defaults.
inline std::unique_ptr<FeatureSettings> freshSettings(const QString& feature, const QList<SettingSpec>& rows) {
    static int n = 0;
    auto settings = std::make_unique<FeatureSettings>(QStringLiteral("%1-test-%2").arg(feature).arg(++n), feature);
    for (const SettingSpec& row : rows)
        if (row.type != SettingSpec::Section) settings->registerDefault(row.key, row.defaultValue);
    return settings;
}

// The SDR test bed program, or empty when this build has none.
inline QString sdrTestbedTool() {
    const QString tool = QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/quorvel-sdr-testbed");
    return QFile::exists(tool) ? tool : QString();
}

// Writes text to the file name in dir; false when it cannot.
inline bool writeTestFile(const QTemporaryDir& dir, const char* name, const QByteArray& text) {
    QFile file(dir.filePath(QString::fromUtf8(name)));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The JSON object in the file at path; empty when unreadable.
inline QJsonObject readJsonObject(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject{};
}

}  // namespace QELTQuorvel::testing
