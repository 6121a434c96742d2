// Diagnostics for automated checks of the running program, each chosen by an
// environment variable: a copy of every console line in a file, a JSON
// summary of the main window written at exit, and a quit after a delay.
#pragma once

#include <QJsonObject>
#include <QString>

#include <memory>

class QCoreApplication;
class QFile;

namespace QELTQuorvel {

class TovrinMainWindow;

// Path of a file that receives every console line, one per line, flushed as
// it is written (created or truncated when the window is built).
inline constexpr char kConsoleCopyEnv[] = "QELT_CONSOLE_COPY";
// Path of the JSON window summary the program writes when its event loop ends.
inline constexpr char kWindowSummaryEnv[] = "QELT_WINDOW_SUMMARY";
// Milliseconds after which the running program quits its event loop.
inline constexpr char kQuitAfterEnv[] = "QELT_QUIT_AFTER_MS";

// GUI thread. Appends lines to one file; a file that cannot be opened is
// reported once on stderr and the copy stays off.
class ConsoleCopyFile {
public:
    // Null when the variable is unset or empty, or the file does not open.
    static std::unique_ptr<ConsoleCopyFile> fromEnvironment();
    explicit ConsoleCopyFile(std::unique_ptr<QFile> file);
    ~ConsoleCopyFile();
    void write(const QString& line);

private:
    std::unique_ptr<QFile> m_file;
};

// GUI thread. What the window shows: tab titles and visibility, the feature
// tabs registered (id, tab text, settings title), title, size and position,
// status-bar texts, both profile combos, connected devices; the docks (title,
// area, visible, in front of a tabbed group); the command centre's shown
// page, overview rows (status, dot style) and every page's caption/value rows
// and list lines; the lines of the alerts view; the Audio Monitor's state
// (monitoring, input device, rate, recording); the Digital TV tab's
// progress, rows, page shown and WATCH button; and the menu tree (titles,
// item texts, shortcuts, status tips, separators).
QJsonObject windowSummary(const TovrinMainWindow& window);

// GUI thread. Writes windowSummary to the file named by QELT_WINDOW_SUMMARY;
// does nothing when it is unset. False (said on stderr) when writing failed.
bool writeWindowSummaryIfRequested(const TovrinMainWindow& window);

// Arms a one-shot quit of `app` after QELT_QUIT_AFTER_MS milliseconds when
// that variable holds a whole number >= 0. Returns whether it armed.
bool armQuitTimerIfRequested(QCoreApplication& app);

}  // namespace QELTQuorvel
