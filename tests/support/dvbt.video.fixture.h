// Shared ground of the DVB-T video tests: a dongle streaming a generated
// 2.4 MS/s stream at its real pace, the fake ffmpeg (tests/tools) chosen
// through QELT_FFMPEG, and scoped environment variables.
#pragma once

#include "sdr.dongle.h"  // PrintTo for QString
#include "tovrin.audio.output.h"
#include "tovrin.device.rtlsdr.h"
#include "tovrin.device.rtlsdr.replay.h"
#include "tovrin.dvbt.ffmpeg.h"
#include "tovrin.dvbt.scanner.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QString>

#include <atomic>
#include <memory>

#include <csignal>

namespace QELTQuorvel::testing {

// Sets an environment variable (a null value unsets it) and puts the old
// value back at the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name)) {
        m_old = qgetenv(name);
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

inline QString fakeFFmpegPath() { return QStringLiteral(QUORVEL_BINARY_DIR "/tests/tools/fake-ffmpeg"); }

// The byte at a stream offset of the generated stream: mixed, so a frame
// that starts anywhere else cannot match by chance.
inline uint8_t streamByte(uint64_t offset) {
    return static_cast<uint8_t>((offset * 2654435761u) >> 13 ^ (offset >> 7));
}

// A connected dongle whose reads follow streamByte, delivered no faster than
// the tuned rate; remembers the offset of the first byte it served.
struct PacedDongle {
    std::shared_ptr<RtlSdrReplayApi> api;
    std::unique_ptr<RTLSDRDevice> device;
    std::shared_ptr<std::atomic<int64_t>> firstOffset = std::make_shared<std::atomic<int64_t>>(-1);

    PacedDongle() {
        RtlSdrReplayOptions options;
        options.paced = true;
        auto first = firstOffset;
        api = RtlSdrReplayApi::fromGenerator(
            [first](uint32_t, uint32_t, uint64_t offset, uint8_t* buffer, size_t len) {
                int64_t none = -1;
                first->compare_exchange_strong(none, static_cast<int64_t>(offset));
                for (size_t k = 0; k < len; ++k) buffer[k] = streamByte(offset + k);
            },
            options);
        device = std::make_unique<RTLSDRDevice>(api, std::make_shared<FakeAudioOutput>());
        device->connect(0);
        api->clearCalls();
    }
    ~PacedDongle() {
        if (device) device->stopStreaming();
    }
};

// The fake ffmpeg through QELT_FFMPEG, behaving as mode says and recording
// its argument list.
class FakeFFmpeg {
public:
    explicit FakeFFmpeg(const char* mode = "grey", const char* exitCode = "0")
        : m_program(kFFmpegProgramEnv, fakeFFmpegPath().toUtf8()),
          m_mode("FAKE_FFMPEG_MODE", mode),
          m_exit("FAKE_FFMPEG_EXIT", exitCode),
          m_record("FAKE_FFMPEG_RECORD", m_dir.filePath("args.txt").toUtf8()) {}
    // The arguments it was started with; empty when it never ran.
    QStringList arguments() const {
        QFile file(m_dir.filePath("args.txt"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }
    bool ran() const { return QFile::exists(m_dir.filePath("args.txt")); }

private:
    QTemporaryDir m_dir;
    ScopedEnv m_program, m_mode, m_exit, m_record;
};

inline bool processGone(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0; }

inline DVBTChannel testChannel(int number, double mhz) {
    DVBTChannel channel;
    channel.channel = number;
    channel.frequencyHz = mhz * 1e6;
    channel.locked = true;
    return channel;
}

}  // namespace QELTQuorvel::testing
