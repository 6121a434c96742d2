// Shared ground of the television scanner tests (DVB-T, ATSC, DVB-T2): a
// dongle that hears generated carriers and bands, bands set a number of dB
// above its noise, the frequencies a scan tuned, and a folder of fake
// decoder scripts put first on PATH.
#pragma once

#include "dvbt.video.fixture.h"
#include "tovrin.device.rtlsdr.carriers.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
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

// Television stations as the scans meet them, each a band whose flat part
// stands snrDb above the noise (its true SNR). ATSC: 5.38 MHz between the
// half-power points, raised-cosine edges 0.62 MHz wide (flat to +-2.38 MHz,
// nothing beyond +-3.0 MHz) and the pilot on the lower edge, 11.5 dB below
// the band's power.
inline GeneratedCarrier atscStation(double mhz, double snrDb) {
    GeneratedCarrier station = bandAboveNoise(mhz, 5.38e6, snrDb);
    station.rolloffHz = 0.62e6;
    station.pilot = true;
    station.pilotDb = -11.5;
    return station;
}
// DVB-T and DVB-T2: flat over their occupied width, falling off within
// 0.1 MHz (the outer carriers' sidelobes and the transmitter's filter).
inline GeneratedCarrier ofdmStation(double mhz, double occupiedHz, double snrDb) {
    GeneratedCarrier station = bandAboveNoise(mhz, occupiedHz, snrDb);
    station.rolloffHz = 0.1e6;
    return station;
}

inline GeneratedCarrier plainCarrier(double mhz, double dbfs) {
    GeneratedCarrier carrier;
    carrier.frequencyHz = mhz * 1e6;
    carrier.levelDbfs = dbfs;
    return carrier;
}

// A crowded band laid out on a scan plan's channels, counted from its first
// (0): the stations of each row of the table the scans are proved on, an
// empty channel between every two groups, a band too weak to decode and a
// narrow carrier 1.5 MHz below a channel's centre.
struct TvMarketChannel {
    int index;     // in the plan
    double snrDb;  // a station's true SNR; 0: the narrow carrier
};
inline constexpr TvMarketChannel kTvMarket[] = {
    {1, 20.0},                           // alone
    {3, 20.0},  {4, 30.0},               // one neighbour 10 dB stronger
    {6, 20.0},  {7, 20.0},  {8, 20.0},   // both neighbours as strong
    {10, 30.0}, {11, 20.0}, {12, 30.0},  // both 10 dB stronger
    {14, 35.0}, {15, 25.0}, {16, 35.0},  // both 10 dB stronger, 25 dB
    {18, 20.0}, {20, 20.0},              // 19 empty between two stations
    {24, 0.0},                           // the narrow carrier
};
inline constexpr int kTvMarketWeakBand = 22;  // 3 dB above the noise
inline constexpr double kTvMarketWeakSnrDb = 3.0;
inline constexpr double kTvMarketCarrierDbfs = -20.0;

// What is on the air in that market on a plan whose channel `index` is
// centred on firstMhz + index x spacingMhz: ATSC stations, or DVB-T /
// DVB-T2 ones occupiedHz wide.
inline std::vector<GeneratedCarrier> tvMarketOnAir(double firstMhz, double spacingMhz, bool atsc, double occupiedHz) {
    const auto station = [&](int index, double snrDb) {
        const double mhz = firstMhz + index * spacingMhz;
        return atsc ? atscStation(mhz, snrDb) : ofdmStation(mhz, occupiedHz, snrDb);
    };
    std::vector<GeneratedCarrier> onAir;
    for (const TvMarketChannel& c : kTvMarket)
        onAir.push_back(c.snrDb > 0.0 ? station(c.index, c.snrDb)
                                      : plainCarrier(firstMhz + c.index * spacingMhz - 1.5, kTvMarketCarrierDbfs));
    onAir.push_back(station(kTvMarketWeakBand, kTvMarketWeakSnrDb));
    return onAir;
}

// The same as the lines of a carrier file (QELT_RTLSDR_CARRIERS).
inline QByteArray carrierFileText(const std::vector<GeneratedCarrier>& onAir) {
    QByteArray text;
    for (const GeneratedCarrier& c : onAir) {
        text += QByteArray::number(c.frequencyHz / 1e6, 'f', 6) + ' ' + QByteArray::number(c.levelDbfs, 'f', 3);
        if (c.modulation == GeneratedCarrier::Modulation::Band) {
            text += " band " + QByteArray::number(c.widthHz / 1e6, 'f', 6) + " rolloff " +
                    QByteArray::number(c.rolloffHz / 1e6, 'f', 6);
            if (c.pilot) text += " pilot " + QByteArray::number(c.pilotDb, 'f', 3);
        }
        text += '\n';
    }
    return text;
}

// What a scan read of one channel of the market.
struct TvMarketReading {
    int index;  // in the plan
    bool locked;
    double snrDb;
};

// Every station and the carrier lock, each station within 3 dB of its true
// SNR; the weak band and every other channel (the empty ones between
// stations among them) do not.
inline void expectTvMarketRead(const std::vector<TvMarketReading>& readings) {
    for (const TvMarketReading& r : readings) {
        SCOPED_TRACE("plan index " + std::to_string(r.index));
        const TvMarketChannel* station = nullptr;
        for (const TvMarketChannel& c : kTvMarket)
            if (c.index == r.index) station = &c;
        EXPECT_EQ(r.locked, station != nullptr);
        if (station && station->snrDb > 0.0) EXPECT_NEAR(r.snrDb, station->snrDb, 3.0);
    }
}

// The readings of a tab's channel list ("SIGNAL" in the status column and
// "20.4 dB" in the SNR column when locked), each row's five cells checked
// for the tab's colour of a locked row, or the grey of the others.
inline std::vector<TvMarketReading> tvMarketReadingsOf(const QTreeWidget& tree, const QColor& lockedColour) {
    std::vector<TvMarketReading> readings;
    for (int j = 0; j < tree.topLevelItemCount(); ++j) {
        const QTreeWidgetItem* row = tree.topLevelItem(j);
        const bool locked = row->text(4) == "SIGNAL";
        readings.push_back({j, locked, locked ? row->text(3).chopped(3).toDouble() : 0.0});
        for (int column = 0; column < 5; ++column)
            EXPECT_EQ(row->foreground(column).color(), locked ? lockedColour : QColor(100, 100, 120)) << "row " << j;
    }
    return readings;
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
