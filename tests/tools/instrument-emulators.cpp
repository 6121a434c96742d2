// Serves a tinySA4, a GQ EMF-390 and an RF Explorer on pseudo-terminals, as
// the tests' emulators do, and writes the port table that points the
// program at them (QELT_SERIAL_PORTS), so the real program can be run and
// measured with its three instruments and no hardware. Not installed.
//
//   instrument-emulators --ports ports.json [--only rfe] [--rfe-period-ms MS]
//
// --only rfe lists the RF Explorer alone in the table (the displays then
// follow it); --rfe-period-ms sets its sweep period (default 100: ten a
// second).
//
// Then reads commands, one a line, on standard input until it closes:
//   meter normal           the usual meter
//   meter silent           the meter answers nothing
//   meter slow MS          every reply MS milliseconds late
//   meter late NAME MS     the replies to NAME ("GETEMF_Z") MS milliseconds
//                          late, the others as they were
//   meter value NAME TEXT  the meter's reply to NAME ("GETEF 33.9 V/m")
//   rfe rate BAUD          the RF Explorer's own rate (at another the line is noise)
//   rfe frozen             the RF Explorer hears commands and answers nothing,
//                          its sweeps stop
//   rfe normal             the RF Explorer answers and sweeps again
//   rfe late MS            its answer to a range command comes MS ms late
//                          (0: at once)
//   rfe clamp LOW HIGH     it takes only what of a range lies within LOW to
//                          HIGH kHz and reports that (0 0: any range)
// and says "ready" and "ok" on standard output. The RF Explorer answers a
// range command with its configuration for that range, as the instrument
// does. SIGTERM, SIGINT and SIGHUP end it as the end of its input does: its
// socat pairs are ended and their links removed, so a script that stops it
// by a signal leaves none behind.
#include "emf390.emulator.h"
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"
#include "serial.scripted.peer.h"
#include "serial.tinysa.emulator.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace QELTQuorvel::test;

namespace {

// Every name the program asks the meter.
const char* const kMeterNames[] = {"GETVER",   "GETSERIAL", "GETEMF",   "GETEF",    "GETGYRO",
                                   "GETEMF_X", "GETEMF_Y",  "GETEMF_Z", "GETEF_X",  "GETEF_Y",
                                   "GETEF_Z",  "GETMODE",   "GETEMFPEAK", "GETEFPEAK"};

QJsonObject row(const QString& location, int vid, int pid, const QString& description) {
    QJsonObject o{{"location", location}, {"description", description}};
    if (vid >= 0) {
        o["vendorId"] = vid;
        o["productId"] = pid;
    }
    return o;
}

// SIGTERM, SIGINT and SIGHUP write a byte here, which wakes the command
// loop; the emulators are then destroyed as at the end of the input.
int g_stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
}

bool catchStopSignals() {
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        if (::sigaction(signal, &action, nullptr) != 0) return false;
    return true;
}

// The next command line from standard input, without its newline; false at
// the end of the input or once a stop signal came.
bool readCommand(std::string& line) {
    static std::string pending;
    static bool ended = false;
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        if (ended) {
            line = std::move(pending);
            pending.clear();
            return !line.empty();
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ended = true;
        else pending.append(chunk, size_t(n));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before the first socat starts, so that no signal can end the program
    // with a pair left running.
    if (!catchStopSignals()) return 2;
    QCoreApplication app(argc, argv);
    QString portsPath;
    bool rfeOnly = false;
    int rfePeriodMs = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--ports") portsPath = QString::fromLocal8Bit(argv[i + 1]);
        else if (arg == "--only" && value == "rfe") rfeOnly = true;
        else if (arg == "--rfe-period-ms") rfePeriodMs = std::atoi(argv[i + 1]);
        else portsPath.clear(), i = argc;
    }
    if (portsPath.isEmpty() || rfePeriodMs < 1) {
        std::fprintf(stderr, "usage: instrument-emulators --ports ports.json [--only rfe] [--rfe-period-ms MS]\n");
        return 1;
    }
    PtyPair saPty;
    Emf390Emulator meter;
    PtyPair rfePty;
    QTemporaryDir links;
    if (!saPty.isReady() || !meter.ready() || !rfePty.isReady() || !links.isValid()) return 2;
    auto saPeer = std::make_unique<ScriptedSerialPeer>(saPty.peerPath());
    auto sa = std::make_unique<TinySAEmulator>(*saPeer);
    sa->setVersion("tinySA4_v1.4-143\r\nHW Version:V0.4.5.1");
    meter.standardMeter();
    RFExplorerEmulator rfe(rfePty.peerPath());
    rfe.setInstrumentLines("#C2-M:003,255,01.12B13\r\n",
                           "#C2-F:0390500,0090090,-010,-120,0112,0,000,0240000,0960000,0100000,00100,0000,000\r\n");
    rfe.setSweepFrame(RFExplorerEmulator::countFrame(std::vector<uint8_t>(112, 200)), rfePeriodMs);
    // The meter is recognised on a USB serial adapter's name only.
    const QString meterPort = links.filePath("cu.wchusbserial-EMF");
    if (!QFile::link(QString::fromStdString(meter.pty.devicePath()), meterPort)) return 2;
    QJsonArray table;
    if (!rfeOnly) {
        table.append(row(QString::fromStdString(saPty.devicePath()), 0x0483, 0x5740, "tinySA4"));
        table.append(row(meterPort, 0x1A86, 0x7523, "USB Serial"));
    }
    table.append(row(QString::fromStdString(rfePty.devicePath()), 0x10C4, 0xEA60,
                     "CP2102 USB to UART Bridge Controller"));
    QFile out(portsPath);
    if (!out.open(QIODevice::WriteOnly)) return 2;
    out.write(QJsonDocument(table).toJson());
    out.close();
    std::printf("ready\n");
    std::fflush(stdout);

    std::string line;
    while (readCommand(line)) {
        std::istringstream words(line);
        std::string what, how;
        long n = 0;
        words >> what >> how >> n;
        if (what == "meter" && how == "normal") {
            meter.standardMeter();
        } else if (what == "meter" && how == "silent") {
            for (const char* name : kMeterNames) meter.remove(name);
        } else if (what == "meter" && how == "slow") {
            meter.standardMeter();
            for (const char* name : kMeterNames) meter.delay(name, int(n));
        } else if (what == "meter" && how == "late") {
            std::istringstream late(line);
            std::string name;
            long ms = -1;
            late >> what >> how >> name >> ms;
            if (name.empty() || ms < 0) {
                std::printf("usage: meter late NAME MS\n");
                std::fflush(stdout);
                continue;
            }
            meter.delay(name, int(ms));
        } else if (what == "meter" && how == "value") {
            std::istringstream value(line);
            std::string name, text;
            value >> what >> how >> name >> std::ws;
            std::getline(value, text);
            if (name.empty() || text.empty()) {
                std::printf("usage: meter value NAME TEXT\n");
                std::fflush(stdout);
                continue;
            }
            meter.setReply(name, text);
        } else if (what == "rfe" && (how == "frozen" || how == "normal")) {
            rfe.setFrozen(how == "frozen");
        } else if (what == "rfe" && how == "late" && n >= 0) {
            rfe.setRangeAnswerDelayMs(int(n));
        } else if (what == "rfe" && how == "clamp") {
            std::istringstream clamp(line);
            long low = -1, high = -1;
            clamp >> what >> how >> low >> high;
            if (low < 0 || high < 0) {
                std::printf("usage: rfe clamp LOW_KHZ HIGH_KHZ\n");
                std::fflush(stdout);
                continue;
            }
            rfe.setRangeClamp(uint32_t(low), uint32_t(high));
        } else if (what == "rfe" && how == "rate") {
            rfe.setLineRate(uint32_t(n), rfePty.devicePath());
        } else if (!what.empty()) {
            std::printf("unknown: %s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        std::printf("ok\n");
        std::fflush(stdout);
    }
    return 0;
}
