// Runs the three serial instruments' emulators on pseudo-terminals for a
// real program to use: a tinySA4, an EMF-390 (behind a USB serial adapter's
// name, which is how the program recognises it) and a WSUB1G RF Explorer
// sending 10 sweeps a second. Writes the port table for QELT_SERIAL_PORTS,
// prints "READY" and runs until SIGINT or SIGTERM.
//
//   instrument-emulators PORTS_JSON LINK_FOLDER
#include "emf390.emulator.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace QELTQuorvel::test;

namespace {

std::atomic<bool> g_stop{false};
void onSignal(int) { g_stop.store(true); }

// The RF Explorer's sweep interval: its fastest usual rate.
constexpr int kRfExplorerSweepMs = 100;

QJsonObject portRow(const QString& location, int vid, int pid, const QString& description) {
    return {{"location", location}, {"description", description}, {"vendorId", vid}, {"productId", pid}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: instrument-emulators PORTS_JSON LINK_FOLDER\n");
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    // Each emulator's peer goes before the emulator its handler uses.
    PtyPair saPty;
    std::unique_ptr<TinySAEmulator> tinysa;
    std::unique_ptr<ScriptedSerialPeer> saPeer;
    Emf390Emulator meter;
    PtyPair rfePty;
    if (!saPty.isReady() || !meter.ready() || !rfePty.isReady()) {
        std::fprintf(stderr, "instrument-emulators: no pseudo-terminal pair (is socat installed?)\n");
        return 1;
    }
    saPeer = std::make_unique<ScriptedSerialPeer>(saPty.peerPath());
    tinysa = std::make_unique<TinySAEmulator>(*saPeer);
    tinysa->setVersion("tinySA4_v1.4-143\r\nHW Version:V0.4.5.1");
    meter.standardMeter();
    auto rfe = std::make_unique<RFExplorerEmulator>(rfePty.peerPath());
    rfe->setInstrumentLines("#C2-M:003,255,01.12B13\r\n",
                            "#C2-F:0390500,0090090,-010,-120,0112,0,000,0240000,0960000,0100000,00100,0000,000\r\n");
    rfe->setSweepFrame(RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), kRfExplorerSweepMs);

    const QString links = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(links);
    const QString meterPort = QDir(links).filePath("cu.wchusbserial-EMF");
    QFile::remove(meterPort);
    if (!QFile::link(QString::fromStdString(meter.pty.devicePath()), meterPort)) {
        std::fprintf(stderr, "instrument-emulators: cannot link %s\n", qPrintable(meterPort));
        return 1;
    }
    const QJsonArray ports{
        portRow(QString::fromStdString(saPty.devicePath()), 0x0483, 0x5740, "tinySA4"),
        portRow(meterPort, 0x1A86, 0x7523, "USB Serial"),
        portRow(QString::fromStdString(rfePty.devicePath()), 0x10C4, 0xEA60, "CP2102 USB to UART Bridge Controller")};
    QFile table(QString::fromLocal8Bit(argv[1]));
    if (!table.open(QIODevice::WriteOnly) || table.write(QJsonDocument(ports).toJson()) < 0) {
        std::fprintf(stderr, "instrument-emulators: cannot write %s\n", argv[1]);
        return 1;
    }
    table.close();
    std::printf("READY\n");
    std::fflush(stdout);
    while (!g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rfe.reset();
    saPeer.reset();
    QFile::remove(meterPort);
    return 0;
}
