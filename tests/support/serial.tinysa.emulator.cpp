// tinySA shell emulator for driver tests.
#include "serial.tinysa.emulator.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace QELTQuorvel::test {

TinySAEmulator::TinySAEmulator(ScriptedSerialPeer& peer) {
    peer.setFramer(ScriptedSerialPeer::lineFramer());
    peer.setHandler([this](const std::string& request) { return answer(request); });
}

void TinySAEmulator::setVersion(std::string versionLines) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = std::move(versionLines);
}
void TinySAEmulator::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}
void TinySAEmulator::setCarrier(double carrierHz, double levelDbm) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_carrierHz = carrierHz;
    m_carrierDbm = levelDbm;
}
void TinySAEmulator::setNoiseFloorDbm(double dbm) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_noiseDbm = dbm;
}
void TinySAEmulator::setAnswerDelayMs(int delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delayMs = delayMs;
}
// Any negative value falls back to the general delay, while 0 counts as a real setting and answers
// with no delay.
void TinySAEmulator::setDataDelayMs(int delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataDelayMs = delayMs;
}
// The count runs over the whole answer, echo and prompt included, and has no effect while a
// trickle is set.
void TinySAEmulator::setDataPause(size_t afterBytes, int pauseMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pauseAfter = afterBytes;
    m_pauseMs = pauseMs;
}
// The entry wins over both general delays, for "data" too, and stays for later commands; setting 0
// does not bring the general delay back.
void TinySAEmulator::setCommandDelayMs(const std::string& verb, int delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commandDelays[verb] = delayMs;
}
// The function runs inside answer() with m_mutex held, so calling the emulator's own methods from
// it would deadlock. It must end its own lines, as the prompt follows directly; an empty function
// brings the built-in levels back.
void TinySAEmulator::setDataBody(std::function<std::string(double, double, uint32_t)> body) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_body = std::move(body);
}
void TinySAEmulator::setDataEcho(bool echo) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataEcho = echo;
}
void TinySAEmulator::setDataTrickle(int msPerByte) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_trickleMs = msPerByte;
}
void TinySAEmulator::setSweep(double startHz, double stopHz, uint32_t points) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startHz = startHz;
    m_stopHz = stopHz;
    m_points = points;
}
double TinySAEmulator::startHz() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startHz;
}
double TinySAEmulator::stopHz() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopHz;
}
void TinySAEmulator::setCommandReply(const std::string& verb, std::string lines) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commandReplies[verb] = std::move(lines);
}
uint32_t TinySAEmulator::points() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_points;
}
std::vector<std::string> TinySAEmulator::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}
size_t TinySAEmulator::dataRequests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataRequests;
}

// One lock covers the whole answer, so a setter called meanwhile takes effect from the next
// command and never mixes two sweeps in one reply.
PeerReply TinySAEmulator::answer(const std::string& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line = request;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Recorded before the silence check, so commands() also shows what went unanswered;
    // dataRequests() does not count those.
    m_commands.push_back(line);
    if (m_silent) return withhold();

    std::istringstream words(line);
    std::string verb;
    words >> verb;
    std::string out = line + "\r\n";  // the shell echoes what it was sent
    if (verb == "version") {
        out += m_version + "\r\n";
    } else if (verb == "sweep") {
        double start = 0, stop = 0;
        uint32_t points = 0;
        // All three numbers must parse before the sweep changes. A bare "sweep", or one with a
        // value missing, reports the stored range instead.
        if (words >> start >> stop >> points) {
            m_startHz = start;
            m_stopHz = stop;
            m_points = points;
        } else {
            char range[96];
            std::snprintf(range, sizeof range, "%.0f %.0f %u\r\n", m_startHz, m_stopHz, m_points);
            out += range;
        }
    } else if (verb == "data") {
        ++m_dataRequests;
        if (!m_dataEcho) out.clear();
        std::string body;
        if (m_body) {
            body = m_body(m_startHz, m_stopHz, m_points);
        } else {
            // N points span N - 1 steps: 0 to 350 MHz over 290 points gives about 1.211 MHz. The
            // guard avoids dividing by zero for one point and unsigned wrap for none.
            const double step = m_points > 1 ? (m_stopHz - m_startHz) / (m_points - 1) : 0.0;
            for (uint32_t i = 0; i < m_points; ++i) {
                const double f = m_startHz + i * step;
                // The carrier lands on the one point nearer than half a step. With a step of 10, a
                // carrier at 42 marks 40, one at 45 marks nothing, and one outside the sweep by
                // half a step or more never shows.
                const bool carrier = step > 0 ? std::fabs(f - m_carrierHz) < step / 2 : f == m_carrierHz;
                char level[48];
                // The floor climbs in 0.5 dB steps and repeats every 7 points, from -95.0 to -92.0
                // by default.
                std::snprintf(level, sizeof level, "%.6e\r\n", carrier ? m_carrierDbm : m_noiseDbm + (i % 7) * 0.5);
                body += level;
            }
        }
        out += body;
    } else if (verb == "rbw" || verb == "attenuate" || verb == "mode" || verb.empty()) {
        // echoed and remembered in commands()
    } else {
        out += verb + "?\r\n";
    }
    // Added after the verb's normal output and before the prompt, so "data" keeps its levels.
    if (const auto it = m_commandReplies.find(verb); it != m_commandReplies.end()) out += it->second + "\r\n";
    out += "ch> ";

    int delay = verb == "data" && m_dataDelayMs >= 0 ? m_dataDelayMs : m_delayMs;
    if (const auto it = m_commandDelays.find(verb); it != m_commandDelays.end()) delay = it->second;
    if (verb == "data" && m_trickleMs > 0) {
        std::vector<size_t> cuts;
        // Cuts at 1 to size - 1 leave one byte in each piece.
        for (size_t at = 1; at < out.size(); ++at) cuts.push_back(at);
        return replySplit(out, cuts, m_trickleMs, delay);
    }
    // A default "data 0" answer is 8 + 290 * 15 + 4 = 4362 bytes, so a pause after 4360 splits the
    // prompt behind "ch".
    if (verb == "data" && m_pauseAfter > 0 && m_pauseAfter < out.size())
        return replySplit(out, {m_pauseAfter}, m_pauseMs, delay);
    return replyAfter(delay, out);
}

}  // namespace QELTQuorvel::test
