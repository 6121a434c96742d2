// The main program's window: menus, docks and the debug console through which
// every window feature reports to the operator (and, while the window is being
// built, to the splash screen's boot lines).
#pragma once

#include "tovrin.splash.screen.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class QDockWidget;
class QMenu;
class QTextEdit;

namespace QELTQuorvel {

class SettingsProfileCommands;

// How a console line is coloured, chosen by the first rule that holds: an
// "[ERROR]" or "[FATAL]" tag anywhere in it, else "[WARN]", else "[ALERT]".
// Tags are case-sensitive.
enum class ConsoleLineClass { Plain, Error, Warning, Alert };
ConsoleLineClass classifyConsoleLine(const QString& line);

// The rich-text paragraph the console shows for `line` stamped `timeText`
// ("hh:mm:ss.zzz"); the line is HTML-escaped.
QString formatConsoleLine(const QString& line, const QString& timeText);

// GUI thread only. Owns its widgets as Qt children.
class TovrinMainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Builds the whole window and returns it unshown. `bootMessage` is kept as
    // the window's log callback before any console line is written, so every
    // line written during construction also reaches it. `parent` is unused:
    // the window is always top-level. Reports no failure.
    explicit TovrinMainWindow(QWidget* parent = nullptr, BootMessageCallback bootMessage = {});
    // Runs after the program's services are shut down; needs none of them.
    ~TovrinMainWindow() override;

    // The entry point calls this once construction has returned, so later
    // console lines reach only the debug console.
    void clearLogCallback() { m_logCallback = nullptr; }
    bool hasLogCallback() const { return static_cast<bool>(m_logCallback); }

    QTextEdit* consoleView() const { return m_consoleView; }

public slots:
    // Hands the line to the log callback when one is set, then appends it,
    // time-stamped and coloured, to the debug console once that exists.
    // Never fails.
    void appendLog(const QString& message);

private:
    // Construction steps, in the order the constructor runs them.
    void createMenus();
    void createDockWidgets();

    void createFileMenu();
    void createHelpMenu();

    BootMessageCallback m_logCallback;
    std::unique_ptr<SettingsProfileCommands> m_profileCommands;

    QMenu* m_fileMenu = nullptr;
    QMenu* m_helpMenu = nullptr;

    QDockWidget* m_consoleDock = nullptr;
    QTextEdit* m_consoleView = nullptr;
};

}  // namespace QELTQuorvel
