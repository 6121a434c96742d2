// Whether the RF Explorer took a sweep range it was sent. The analyser
// answers a range command with its own configuration report; only a report
// that came after the command and shows that range confirms it. A frozen
// analyser, or a command lost on the line, sends none; one that clamps the
// range reports another.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace QELTQuorvel {

class RfeRangeConfirmation {
public:
    enum class Outcome {
        Shown,  // a report after the command shows the range
        Other,  // reports came, showing another range (the last one's below)
        None,   // no report came (or no range was sent)
    };
    struct Result {
        Outcome outcome = Outcome::None;
        double startHz = 0.0;  // Shown: the range asked; Other: the range the last report shows
        double stopHz = 0.0;
        double askedStartHz = 0.0;  // the range asked
        double askedStopHz = 0.0;
    };

    // Any thread. Forgets the range last asked (a new connection).
    void reset();
    // Any thread. A range command for startHz..stopHz is about to be
    // written; reports before it confirm nothing.
    void asked(double startHz, double stopHz);
    // Any thread; never blocks beyond its own lock. The analyser's
    // configuration report: its start, last point and step. It shows the
    // range asked when its start lies within the report's resolution (whole
    // kHz) of the one asked, and its last point within one step of the stop
    // asked (the analyser places its points on whole-Hz steps). Returns the
    // outcome to tell when this is the first report on the range last asked
    // and it came after await() had given up on it (a late report); once
    // for each range asked.
    std::optional<Result> reported(double startHz, double stopHz, double stepHz);
    // Any thread. Blocks until a report shows the range last asked, or at
    // most `wait`; then says what the reports since the command showed. A
    // report on that range coming after a None is told by reported().
    Result await(std::chrono::milliseconds wait);

private:
    Result resultLocked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_asked = false;
    double m_askedStartHz = 0.0;
    double m_askedStopHz = 0.0;
    bool m_reportSince = false;  // a report came after the last asked()
    bool m_shown = false;        // and one of them showed its range
    bool m_waitOver = false;     // await() returned for the range asked
    bool m_told = false;         // its outcome (Shown or Other) has been told
    double m_lastStartHz = 0.0;
    double m_lastStopHz = 0.0;
};

}  // namespace QELTQuorvel
