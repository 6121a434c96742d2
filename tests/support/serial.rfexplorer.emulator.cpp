// Emulated RF Explorer for serial tests.
#include "serial.rfexplorer.emulator.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace QELTQuorvel::test {

namespace {

// termios speeds are codes that need not equal the rate, hence the table. An unlisted speed gives
// 0, which never matches a rate set through setLineRate(), so heard() then takes the line as
// running at another rate.
uint32_t baudOf(speed_t speed) {
    switch (speed) {
        case B9600: return 9600;
        case B19200: return 19200;
        case B38400: return 38400;
        case B57600: return 57600;
        case B115200: return 115200;
        case B230400: return 230400;
        case B460800: return 460800;
        case B500000: return 500000;
        case B921600: return 921600;
        default: return 0;
    }
}

// The instrument's configuration line `configLine` ("#C2-F:start,step,top,
// bottom,points,...") for the range a range command ("C2-F:start,stop,top,
// bottom", kHz and dBm) asks; "" when either is not of that form.
// A clamp (lowKhz < highKhz) cuts the range to what lies within it.
std::string rangeConfigLine(const std::string& configLine, const std::string& command, uint32_t lowKhz,
                            uint32_t highKhz) {
    // With 112 points, "C2-F:2400000,2511000,-10,-120" gives a step of 111000 * 1000 / 111 =
    // 1000000 Hz, so the line starts "#C2-F:2400000,1000000,-010,-120,0112". Everything from the
    // point count on is copied from configLine.
    unsigned startKhz = 0, stopKhz = 0, points = 0;
    int top = 0, bottom = 0;
    if (std::sscanf(command.c_str(), "C2-F:%u,%u,%d,%d", &startKhz, &stopKhz, &top, &bottom) != 4) return {};
    // A range wholly outside the clamp has both ends moved to the same bound; the stopKhz <=
    // startKhz test below then refuses it, so such a command gets no answer.
    if (lowKhz < highKhz) {
        startKhz = std::clamp<unsigned>(startKhz, lowKhz, highKhz);
        stopKhz = std::clamp<unsigned>(stopKhz, lowKhz, highKhz);
    }
    if (configLine.rfind("#C2-F:", 0) != 0) return {};
    std::vector<std::string> fields;
    // Skips the six characters of "#C2-F:", so fields[0] is the start, fields[1] the step and
    // fields[4] the point count.
    size_t from = 6;
    // The line end is cut off here, or it would stick to the last field; the return puts it back.
    const std::string body = configLine.substr(0, configLine.find('\r'));
    for (size_t comma; (comma = body.find(',', from)) != std::string::npos; from = comma + 1)
        fields.push_back(body.substr(from, comma - from));
    fields.push_back(body.substr(from));
    // At least two points are needed, as the step divides by points - 1.
    if (fields.size() < 5 || std::sscanf(fields[4].c_str(), "%u", &points) != 1 || points < 2 || stopKhz <= startKhz)
        return {};
    char head[64];
    const double stepHz = (stopKhz - startKhz) * 1000.0 / (points - 1);
    std::snprintf(head, sizeof head, "#C2-F:%07u,%07.0f,%04d,%04d", startKhz, stepHz, top, bottom);
    std::string line = head;
    for (size_t i = 4; i < fields.size(); ++i) line += "," + fields[i];
    return line + "\r\n";
}

}  // namespace

// m_peer is the last member, so all the state answer() uses exists before the peer's thread
// starts. When the tty did not open, no streamer is started and the destructor finds nothing to
// join.
RFExplorerEmulator::RFExplorerEmulator(const std::string& ttyPath) : m_peer(ttyPath) {
    if (!m_peer.isOpen()) return;
    // '#', a size byte counting the whole frame, then the command. A byte
    // that cannot start a frame is taken as a request of its own.
    m_peer.setFramer([](std::string_view pending) -> size_t {
        if (pending.empty()) return 0;
        if (pending[0] != '#') return 1;
        if (pending.size() < 2) return 0;
        // The cast to unsigned keeps sizes above 127 from turning negative. "C0" arrives as '#',
        // 4, 'C', '0': four bytes, the size byte counting itself and the '#'.
        const size_t size = static_cast<uint8_t>(pending[1]);
        // A size below 2 cannot be a frame. Both bytes are consumed, because returning 0 would
        // mean "incomplete" and block all that follows.
        if (size < 2) return 2;
        return pending.size() >= size ? size : 0;
    });
    m_peer.setHandler([this](const std::string& request) { return answer(request); });
    m_streamer = std::thread([this] { streamLoop(); });
}

RFExplorerEmulator::~RFExplorerEmulator() {
    {
        // Set under the mutex, so that the streamer cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    // The streamer sends through m_peer, so it has to end before the members are destroyed.
    if (m_streamer.joinable()) m_streamer.join();
    // The peer's thread runs on until m_peer is destroyed; requests it takes up with the empty
    // handler are recorded but withheld.
    m_peer.setHandler({});
    if (m_lineFd >= 0) ::close(m_lineFd);
}

bool RFExplorerEmulator::setLineRate(uint32_t baudRate, const std::string& devicePath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The line settings belong to the tty, not to a descriptor, so this second one sees the speed
    // the program sets. It is opened once and kept: later calls change only the rate and ignore
    // their devicePath. If the open fails, heard() accepts any rate.
    if (m_lineFd < 0) m_lineFd = ::open(devicePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    m_lineRate = baudRate;
    return m_lineFd >= 0;
}

void RFExplorerEmulator::setStreaming(bool streaming) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streaming = streaming;
    }
    m_cv.notify_all();
}

// Rewrites both forms of the configuration line, so it replaces a line given to
// setInstrumentLines(); the later call wins. Only the point count changes, the step stays as it
// is: 112 becomes "112" in the legacy line and "0112" in the other.
void RFExplorerEmulator::setPoints(uint32_t points) {
    std::lock_guard<std::mutex> lock(m_mutex);
    char legacy[96], config[128];
    std::snprintf(legacy, sizeof legacy, "#C0,2400000,535714,0,-120,%u,5,0,15000,2700000,600000\r\n", points);
    std::snprintf(config, sizeof config,
                  "#C2-F:2400000,0535714,-010,-120,%04u,0,000,0015000,2700000,0600000,00600,0000,000\r\n", points);
    m_legacyLine = legacy;
    m_configLine = config;
}

// Asks the tty anew on each call, so a rate the program changes while connected takes effect at
// once. Settings that cannot be read count as a wrong rate.
bool RFExplorerEmulator::heard() const {
    if (m_lineRate == 0 || m_lineFd < 0) return true;
    termios tio{};
    if (::tcgetattr(m_lineFd, &tio) != 0) return false;
    return baudOf(::cfgetospeed(&tio)) == m_lineRate;
}

std::string RFExplorerEmulator::onTheLine(const std::string& bytes) {
    if (heard()) return bytes;
    // Each call takes the next seed: successive noise differs, yet a run with the same order of
    // calls repeats it. The length stays that of the real bytes.
    std::mt19937 random(m_noiseSeed++);
    std::string noise(bytes.size(), '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    return noise;
}

void RFExplorerEmulator::setConfigForm(ConfigForm form) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_form = form;
}

void RFExplorerEmulator::setInstrumentLines(std::string modelLine, std::string configLine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_modelLine = std::move(modelLine);
    m_configLine = std::move(configLine);
}

void RFExplorerEmulator::setConfigPrefix(std::string bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prefix = std::move(bytes);
}

void RFExplorerEmulator::setSweepFrame(std::string frame, int periodMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frame = std::move(frame);
    m_periodMs = periodMs;
}

void RFExplorerEmulator::setRangeAnswer(std::string line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rangeAnswer = std::move(line);
}

void RFExplorerEmulator::setRangeClamp(uint32_t lowKhz, uint32_t highKhz) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clampLowKhz = lowKhz;
    m_clampHighKhz = highKhz;
}

void RFExplorerEmulator::setRangeAnswerDelayMs(int delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rangeDelayMs = delayMs;
}

void RFExplorerEmulator::setFrozen(bool frozen) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frozen = frozen;
    }
    // After a thaw this ends the streamer's idle wait at once, provided streaming is on and a
    // frame is set.
    m_cv.notify_all();
}

// The samples {0, 40, 240} give eight bytes: '$', 'S', 3, 0, 40, 240, CR, LF. The count is a
// single byte, so pass at most 255 samples.
std::string RFExplorerEmulator::countFrame(const std::vector<uint8_t>& samples) {
    std::string frame = "$S";
    frame.push_back(static_cast<char>(samples.size()));
    frame.append(samples.begin(), samples.end());
    frame += "\r\n";
    return frame;
}

void RFExplorerEmulator::setNumberedFrames(bool numbered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_numbered = numbered;
    // The next frame's number is the size of this list, so clearing it restarts the count at 0.
    // Copy framesSentUs() before calling this.
    m_sentUs.clear();
}

std::vector<int64_t> RFExplorerEmulator::framesSentUs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sentUs;
}

std::vector<std::string> RFExplorerEmulator::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// Matches the whole command text, and one received before the call counts too, as the record is
// not cleared. The record is searched before the clock is read, so a zero timeout still looks
// once.
bool RFExplorerEmulator::waitForCommand(const std::string& command, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& c : commands())
            if (c == command) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs on the peer's thread for each framed request. An empty reply means that nothing is sent
// from here; a late range answer goes out through the streamer instead.
PeerReply RFExplorerEmulator::answer(const std::string& request) {
    if (request.size() < 2 || request[0] != '#') return withhold();
    const std::string command = request.substr(2);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!heard()) return withhold();  // noise to the analyser
    // Recorded after the rate check but before the frozen one: a command lost to a wrong rate
    // leaves no trace, while a frozen analyser records it without acting on it, so "CD" then does
    // not start the stream.
    m_commands.push_back(command);
    if (m_frozen) return withhold();
    if (command == "CD") {
        m_streaming = true;
        m_cv.notify_all();
    } else if (command == "CH" || command == "CS") {
        // No notify is needed: the streamer tests m_streaming before each frame.
        m_streaming = false;
    } else if (command == "C0") {
        switch (m_form) {
            case ConfigForm::Instrument:
                return replyNow(m_prefix + m_modelLine + m_configLine);
            case ConfigForm::Legacy:
                return replyNow(m_prefix + m_legacyLine);
            case ConfigForm::Silent:
                return withhold();
        }
    } else if (command.rfind("C2-F:", 0) == 0) {
        // A fixed answer goes out in every form. Without one, only the Instrument form works out a
        // line, so Legacy and Silent leave range commands unanswered.
        std::string line = m_rangeAnswer;
        if (line.empty() && m_form == ConfigForm::Instrument)
            line = rangeConfigLine(m_configLine, command, m_clampLowKhz, m_clampHighKhz);
        if (line.empty()) return withhold();
        if (m_rangeDelayMs <= 0) return replyNow(line);
        m_lateAnswers.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(m_rangeDelayMs), line});
        m_cv.notify_all();
    }
    return withhold();
}

// Joins all answers now due into one send. The whole list is searched, since the delay may change
// between commands and a later entry can be due first.
void RFExplorerEmulator::sendDueAnswers(std::unique_lock<std::mutex>& lock) {
    if (m_frozen) return;
    const auto now = std::chrono::steady_clock::now();
    std::string due;
    for (auto it = m_lateAnswers.begin(); it != m_lateAnswers.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        due += it->line;
        it = m_lateAnswers.erase(it);
    }
    if (due.empty()) return;
    // Turned into noise, or not, by the rate at the time of sending, and before the unlock because
    // onTheLine() needs the mutex.
    due = onTheLine(due);
    // The mutex is free during the send, so state may have changed on return; callers have to test
    // it again afterwards.
    lock.unlock();
    m_peer.send(replyNow(due));
    lock.lock();
}

void RFExplorerEmulator::streamLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Until the next late answer is due, or `most`.
    auto nap = [&](std::chrono::milliseconds most) {
        auto wait = most;
        if (!m_frozen)  // a frozen analyser holds its answers
            for (const LateAnswer& late : m_lateAnswers)
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(late.due - std::chrono::steady_clock::now()));
        return std::max(wait, std::chrono::milliseconds(0));
    };
    while (!m_stop) {
        sendDueAnswers(lock);
        if (m_streaming && !m_frame.empty() && !m_frozen) {
            // A copy is numbered, so m_frame stays as the test set it.
            std::string frame = m_frame;
            if (m_numbered && frame.size() > 3) {
                // Index 3 follows "$S" and the count byte. The number is also the index of the
                // time stamp pushed next; frame 256 carries 0 again.
                frame[3] = static_cast<char>(m_sentUs.size() & 0xFF);  // the first sample
                m_sentUs.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
            }
            frame = onTheLine(frame);
            const int period = m_periodMs;
            lock.unlock();
            m_peer.send(replyNow(frame));
            lock.lock();
            // Counted from after the send, so the period is a pause between frames and not a fixed
            // timetable.
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
            // The wait may end early for a late answer; the loop then sends it and waits out the
            // rest of the period.
            while (!m_stop && std::chrono::steady_clock::now() < next) {
                m_cv.wait_for(lock, nap(std::chrono::ceil<std::chrono::milliseconds>(next - std::chrono::steady_clock::now())),
                              [&] { return m_stop; });
                sendDueAnswers(lock);
            }
        } else {
            // The limit of 20 ms makes the loop look regularly for late answers, which this
            // condition does not cover.
            m_cv.wait_for(lock, nap(std::chrono::milliseconds(20)),
                          [&] { return m_stop || (m_streaming.load() && !m_frame.empty() && !m_frozen); });
        }
    }
}

}  // namespace QELTQuorvel::test
