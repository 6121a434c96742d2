// Check program: an emulated RF Explorer on a pseudo-terminal for runs of the
// real program (benchmark scripts, trying a build by hand). It writes a port
// table naming the pty for QELT_SERIAL_PORTS, streams one sweep frame every
// --period-ms while the program has asked for sweeps, and runs until SIGINT
// or SIGTERM. Not installed.
//
//   instrument-emulator --ports ports.json [--period-ms 100]
//
// Exit status: 0 ended by a signal, 1 bad arguments, 2 the pty or the port
// table could not be made.
#include "serial.pty.pair.h"
#include "serial.rfexplorer.emulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace QELTQuorvel;

namespace {

// A WSUB3G's 112 points at about -80 dBm (the frame carries -level * 2),
// with one carrier standing 40 dB above them, as the display tests feed.
constexpr size_t kPoints = 112;
constexpr uint8_t kNoiseSample = 160;
constexpr uint8_t kCarrierSample = 80;
constexpr size_t kCarrierIndex = 40;

volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

int usage() {
    std::fprintf(stderr, "usage: instrument-emulator --ports FILE [--period-ms MS]\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string portsFile;
    int periodMs = 100;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ports" && i + 1 < argc) portsFile = argv[++i];
        else if (arg == "--period-ms" && i + 1 < argc) periodMs = std::atoi(argv[++i]);
        else return usage();
    }
    if (portsFile.empty() || periodMs < 1) return usage();

    test::PtyPair pty;
    if (!pty.isReady()) {
        std::fprintf(stderr, "instrument-emulator: no pty pair: %s\n", pty.error().c_str());
        return 2;
    }
    test::RFExplorerEmulator rfe(pty.peerPath());
    if (!rfe.isOpen()) {
        std::fprintf(stderr, "instrument-emulator: cannot open %s\n", pty.peerPath().c_str());
        return 2;
    }
    std::vector<uint8_t> samples(kPoints, kNoiseSample);
    samples[kCarrierIndex] = kCarrierSample;
    rfe.setSweepFrame(test::RFExplorerEmulator::countFrame(samples), periodMs);

    {
        std::ofstream table(portsFile, std::ios::trunc);
        table << "[{\"location\": \"" << pty.devicePath()
              << "\", \"description\": \"CP2102 USB to UART Bridge Controller\", \"vendorId\": 4292, "
                 "\"productId\": 60000}]\n";
        if (!table) {
            std::fprintf(stderr, "instrument-emulator: cannot write %s\n", portsFile.c_str());
            return 2;
        }
    }
    std::printf("RF Explorer on %s, a sweep every %d ms\n", pty.devicePath().c_str(), periodMs);
    std::fflush(stdout);

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!g_stop) ::pause();
    return 0;
}
