// A tinySA on the far end of a pty, built on ScriptedSerialPeer: it echoes
// each command line, answers "version", keeps the sweep that "sweep START
// STOP POINTS" sets, answers "data 0" with one level per point (a noise floor
// plus one carrier at carrierHz) and ends every answer with the "ch> " prompt.
// Settings commands ("rbw", "attenuate", "mode") are echoed and remembered.
//
//   std::unique_ptr<TinySAEmulator> tinysa;     // declared first, so it goes last
//   std::unique_ptr<ScriptedSerialPeer> peer;
//   peer = std::make_unique<ScriptedSerialPeer>(pty.peerPath());
//   tinysa = std::make_unique<TinySAEmulator>(*peer);  // installs its handler
//   tinysa->setVersion("tinySA4_v1.4-143\r\nHW Version:V0.4.5.1");
//
// The handler runs on the peer's thread and uses the emulator, so the peer
// must be destroyed (its thread stopped) before the emulator.
#pragma once

#include "serial.scripted.peer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace QELTQuorvel::test {

class TinySAEmulator {
public:
    explicit TinySAEmulator(ScriptedSerialPeer& peer);

    // All setters may be called from the test thread at any time.
    void setVersion(std::string versionLines);  // without the echo and prompt
    void setSilent(bool silent);                // answers nothing at all
    void setCarrier(double carrierHz, double levelDbm);
    void setNoiseFloorDbm(double dbm);
    // Delay before each answer, and a pause inside "data" answers after this
    // many bytes (0: none), e.g. to cut the prompt in two.
    void setAnswerDelayMs(int delayMs);
    void setDataDelayMs(int delayMs);  // "data" answers only; -1: as the others
    void setDataPause(size_t afterBytes, int pauseMs);
    // Delay before the answer to one command ("rbw"), e.g. an analyser that
    // stalls on it; the answers to what was sent meanwhile follow at once.
    void setCommandDelayMs(const std::string& verb, int delayMs);
    // Lines the shell adds after the echo of `verb` (the way it refuses a
    // value), without the echo and prompt.
    void setCommandReply(const std::string& verb, std::string lines);
    // Replaces the level lines of "data" answers (echo and prompt are kept).
    void setDataBody(std::function<std::string(double startHz, double stopHz, uint32_t points)> body);
    // "data" answers without the echo of the poll (a shell that lost it).
    void setDataEcho(bool echo);
    // "data" answers one byte every msPerByte (0: at once), a line that trickles.
    void setDataTrickle(int msPerByte);

    // The sweep as set on the analyser's own screen, without a command.
    void setSweep(double startHz, double stopHz, uint32_t points);

    double startHz() const;
    double stopHz() const;
    uint32_t points() const;
    std::vector<std::string> commands() const;  // every line received, without "\r\n"
    size_t dataRequests() const;

private:
    PeerReply answer(const std::string& request);

    mutable std::mutex m_mutex;
    std::string m_version = "tinySA_v1.3-2\r\nHW Version:V0.3.1";
    bool m_silent = false;
    double m_carrierHz = 433920000.0;
    double m_carrierDbm = -30.0;
    double m_noiseDbm = -95.0;
    int m_delayMs = 2;
    int m_dataDelayMs = -1;
    size_t m_pauseAfter = 0;
    int m_pauseMs = 0;
    std::function<std::string(double, double, uint32_t)> m_body;
    bool m_dataEcho = true;
    int m_trickleMs = 0;
    std::map<std::string, std::string> m_commandReplies;
    std::map<std::string, int> m_commandDelays;
    double m_startHz = 0.0;
    double m_stopHz = 350000000.0;
    uint32_t m_points = 290;
    std::vector<std::string> m_commands;
    size_t m_dataRequests = 0;
};

}  // namespace QELTQuorvel::test
