// Shared ground of the television scanner tests (DVB-T, ATSC, DVB-T2): a
// dongle that hears generated carriers and bands, bands set a number of dB
// above its noise, the frequencies a scan tuned, and a folder of fake
// decoder scripts put first on PATH.
#pragma once

#include "dvbt.video.fixture.h"
#include "tovrin.device.rtlsdr.carriers.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

namespace QELTQuorvel::testing {

// The power scans' sample rate.
inline constexpr uint32_t kTvScanRateSps = 2048000;

// Power of I and Q together of a generated capture with nothing on the air,
// in dBFS: the noise every band is set against.
inline double generatedNoiseDbfs() {
    std::vector<uint8_t> iq(1 << 17);
    makeCarrierGenerator({})(500000000, kTvScanRateSps, 0, iq.data(), iq.size());
    double sum = 0.0;
    for (size_t k = 0; k < iq.size(); ++k) sum += std::pow((iq[k] - 127.5) / 127.5, 2);
    return 10.0 * std::log10(sum / (iq.size() / 2.0));
}

// A flat band widthHz wide centred on mhz whose power density stands snrDb
// above the noise's: its true SNR is snrDb.
inline GeneratedCarrier bandAboveNoise(double mhz, double widthHz, double snrDb) {
    GeneratedCarrier band;
    band.frequencyHz = mhz * 1e6;
    band.modulation = GeneratedCarrier::Modulation::Band;
    band.widthHz = widthHz;
    band.levelDbfs = generatedNoiseDbfs() + snrDb + 10.0 * std::log10(widthHz / kTvScanRateSps);
    return band;
}

inline GeneratedCarrier plainCarrier(double mhz, double dbfs) {
    GeneratedCarrier carrier;
    carrier.frequencyHz = mhz * 1e6;
    carrier.levelDbfs = dbfs;
    return carrier;
}

// A connected dongle on fixed-seed noise with these carriers (MHz, dBFS).
// Paced: reads come no faster than the tuned rate (for watching); else as
// fast as asked (for scanning).
struct CarrierDongle {
    std::shared_ptr<RtlSdrReplayApi> api;
    std::unique_ptr<RTLSDRDevice> device;

    // more: bands and modulated carriers heard besides the plain ones.
    explicit CarrierDongle(std::vector<std::pair<double, double>> carriersMhzDbfs = {}, bool paced = false,
                           std::vector<GeneratedCarrier> more = {}) {
        std::vector<GeneratedCarrier> carriers = std::move(more);
        for (const auto& [mhz, dbfs] : carriersMhzDbfs) carriers.push_back(plainCarrier(mhz, dbfs));
        RtlSdrReplayOptions options;
        options.paced = paced;
        api = RtlSdrReplayApi::fromGenerator(makeCarrierGenerator(std::move(carriers)), options);
        device = std::make_unique<RTLSDRDevice>(api, std::make_shared<FakeAudioOutput>());
        device->connect(0);
        api->clearCalls();
    }
    ~CarrierDongle() {
        if (device) device->stopStreaming();
    }

    // Every frequency tuned since the last clearCalls, in order.
    std::vector<double> tunedHz() const {
        std::vector<double> out;
        const std::string prefix = "set_center_freq ";
        for (const std::string& call : api->calls())
            if (call.rfind(prefix, 0) == 0) out.push_back(std::stod(call.substr(prefix.size())));
        return out;
    }
};

// A folder of small executable scripts, first on PATH while this lives.
class FakeProgramFolder {
public:
    FakeProgramFolder() : m_path("PATH", (m_dir.path() + ":" + qEnvironmentVariable("PATH")).toUtf8()) {}
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // Writes a /bin/sh script called name; returns its path.
    QString addScript(const QString& name, const QByteArray& body) const {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // A decoder that records its arguments (one a line) in name.args and
    // swallows its input, writing nothing.
    QString addDrainingDecoder(const QString& name) const {
        return addScript(name,
                         "for a in \"$@\"; do echo \"$a\"; done > \"$0.part\"\nmv \"$0.part\" \"$0.args\"\n"
                         "exec cat > /dev/null");
    }
    // The arguments the decoder name recorded; empty when it never ran.
    QStringList recordedArguments(const QString& name) const {
        QFile file(m_dir.filePath(name + ".args"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        return lines;
    }

private:
    QTemporaryDir m_dir;
    ScopedEnv m_path;
};

}  // namespace QELTQuorvel::testing
