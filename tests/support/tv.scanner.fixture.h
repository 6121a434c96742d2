// Shared ground of the broadcast-scanner tests (ATSC, DVB-T2): a dongle that
// hears generated carriers, the frequencies a scan tuned, and a folder of
// fake decoder scripts put first on PATH.
#pragma once

#include "dvbt.video.fixture.h"
#include "tovrin.device.rtlsdr.carriers.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace QELTQuorvel::testing {

// A connected dongle on fixed-seed noise with these carriers (MHz, dBFS).
// Paced: reads come no faster than the tuned rate (for watching); else as
// fast as asked (for scanning).
struct CarrierDongle {
    std::shared_ptr<RtlSdrReplayApi> api;
    std::unique_ptr<RTLSDRDevice> device;

    explicit CarrierDongle(std::vector<std::pair<double, double>> carriersMhzDbfs = {}, bool paced = false) {
        std::vector<GeneratedCarrier> carriers;
        for (const auto& [mhz, dbfs] : carriersMhzDbfs) {
            GeneratedCarrier carrier;
            carrier.frequencyHz = mhz * 1e6;
            carrier.levelDbfs = dbfs;
            carriers.push_back(carrier);
        }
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
