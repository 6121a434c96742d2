// An RF Explorer on the far end of a pty: it takes '#'-framed commands
// ('#', size byte, command), answers the configuration request ("C0") with
// its model and configuration lines in the form a test picks, streams a
// sweep frame while "CD" is in force (until "CH" or "CS"), answers a range
// command with a configuration line for that range (as the instrument
// confirms one, as late and as clamped as a test sets; its answer to "C0"
// stays as set), and records every command
// it received. Frozen, it hears commands but answers and streams nothing. Given its own baud rate, it watches the rate the
// program set on the line: at another rate it understands nothing and
// everything it sends arrives as noise, as with a real UART.
//
//   PtyPair pty;
//   RFExplorerEmulator rfe(pty.peerPath());
//   rfe.setSweepFrame(RFExplorerEmulator::countFrame({0, 40, 240}));
//   device.connect(pty.devicePath(), 500000);
#pragma once

#include "serial.scripted.peer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel::test {

class RFExplorerEmulator {
public:
    // How the emulator answers the configuration request.
    enum class ConfigForm {
        Instrument,  // "#C2-M:005,255,01.12B13" and a 13-field "#C2-F:" line
        Legacy,      // one "#C0,..." line carrying the model code
        Silent,      // no answer at all
    };

    // The instrument's own lines for a WSUB3G at 2400 MHz, 112 points.
    static constexpr const char* kInstrumentModelLine = "#C2-M:005,255,01.12B13\r\n";
    static constexpr const char* kInstrumentConfigLine =
        "#C2-F:2400000,0535714,-010,-120,0112,0,000,0015000,2700000,0600000,00600,0000,000\r\n";
    static constexpr const char* kLegacyConfigLine = "#C0,2400000,535714,0,-120,112,5,0,15000,2700000,600000\r\n";

    explicit RFExplorerEmulator(const std::string& ttyPath);
    ~RFExplorerEmulator();

    bool isOpen() const { return m_peer.isOpen(); }
    ScriptedSerialPeer& peer() { return m_peer; }

    void setConfigForm(ConfigForm form);
    // The model and configuration lines of the Instrument form (CR LF
    // included), for another model or sweep than the WSUB3G's above.
    void setInstrumentLines(std::string modelLine, std::string configLine);
    // Bytes sent before the configuration lines in every answer to "C0"
    // (unknown lines, garbage, sweep frames).
    void setConfigPrefix(std::string bytes);
    // The frame streamed every periodMs while streaming; an empty one stops
    // the stream while "CD" stays in force (a frozen analyser).
    void setSweepFrame(std::string frame, int periodMs = 20);
    // Numbers the streamed frames: the first sample of each carries its
    // number (mod 256, counted from 0 at setNumberedFrames(true)),
    // and framesSentUs() gives, by number, when each went out (system clock,
    // microseconds since the epoch, as SweepData stamps).
    void setNumberedFrames(bool numbered);
    std::vector<int64_t> framesSentUs() const;
    // Answer every range command with this configuration line instead of
    // one for the range asked ("" = the range asked).
    void setRangeAnswer(std::string line);
    // The analyser takes only what of a range lies within lowKhz..highKhz
    // and reports the range it took (0, 0: it takes any range asked).
    void setRangeClamp(uint32_t lowKhz, uint32_t highKhz);
    // The answer to a range command comes this late (0: at once).
    void setRangeAnswerDelayMs(int delayMs);
    // Frozen: commands are heard and recorded, nothing is answered or
    // streamed (a hung analyser); thawed, it goes on as before.
    void setFrozen(bool frozen);
    // The analyser's own baud rate, compared with the rate set on
    // devicePath (the program's end, opened here to read it): at another
    // rate requests go unheard and what it sends turns into random bytes.
    // False when devicePath cannot be opened.
    bool setLineRate(uint32_t baudRate, const std::string& devicePath);
    // Streams as if "CD" had come (an analyser left sweeping).
    void setStreaming(bool streaming);
    // The configuration lines' point count (112 unless set).
    void setPoints(uint32_t points);

    // "$S", the count byte, the samples and CR LF, as the instrument sends them.
    static std::string countFrame(const std::vector<uint8_t>& samples);

    // Commands received, without '#' and size byte ("C0", "CD", "C2-F:...").
    std::vector<std::string> commands() const;
    bool waitForCommand(const std::string& command, std::chrono::milliseconds timeout) const;
    bool streaming() const { return m_streaming.load(); }

    RFExplorerEmulator(const RFExplorerEmulator&) = delete;
    RFExplorerEmulator& operator=(const RFExplorerEmulator&) = delete;

private:
    PeerReply answer(const std::string& request);
    void streamLoop();
    bool heard() const;  // the line runs at the analyser's rate (m_mutex held)
    std::string onTheLine(const std::string& bytes);  // noise at another rate (m_mutex held)

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    ConfigForm m_form = ConfigForm::Instrument;
    std::string m_prefix;
    std::string m_modelLine = kInstrumentModelLine;
    std::string m_configLine = kInstrumentConfigLine;
    std::string m_frame;
    int m_periodMs = 20;
    std::string m_rangeAnswer;
    uint32_t m_clampLowKhz = 0;
    uint32_t m_clampHighKhz = 0;
    int m_rangeDelayMs = 0;
    // Late range answers, sent by the streamer between its frames when due
    // (a reply queued on the peer would hold the stream back behind it).
    struct LateAnswer {
        std::chrono::steady_clock::time_point due;
        std::string line;
    };
    std::vector<LateAnswer> m_lateAnswers;
    void sendDueAnswers(std::unique_lock<std::mutex>& lock);  // streamer thread, m_mutex held
    bool m_frozen = false;
    std::string m_legacyLine = kLegacyConfigLine;
    uint32_t m_lineRate = 0;  // 0: any rate is heard
    int m_lineFd = -1;
    uint32_t m_noiseSeed = 1;
    std::vector<std::string> m_commands;
    bool m_numbered = false;
    std::vector<int64_t> m_sentUs;
    std::atomic<bool> m_streaming{false};
    bool m_stop = false;
    std::thread m_streamer;
    // Last, so that it goes first: its thread may be inside answer().
    ScriptedSerialPeer m_peer;
};

}  // namespace QELTQuorvel::test
