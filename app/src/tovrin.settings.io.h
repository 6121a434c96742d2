// Settings profiles: the whole per-feature settings store written to, and
// read back from, one YAML file; plus the two File-menu commands around it.
// GUI thread only: every call opens its own handle on the settings store.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace QELTQuorvel {

namespace SettingsIO {

// Writes the profile of the current store to `path` through a temporary
// file that replaces `path` only when every byte was written, so a failed
// export leaves an existing file as it was. Blocks for the file write.
// On failure returns false and sets *error (when not null).
bool exportProfile(const QString& path, QString* error);

// Reads the profile at `path` into the store; keys the file does not name
// keep their values. Every value is checked against its feature's row
// (storedSettingRows, checkProfileValue: type, range, choice values, never
// a program to run); one that fails, a key no row has and a feature the
// program does not know are not stored and are named in *rejected
// ("Group/key: reason", when not null) and in the log. A program row
// whose value is the one in force already is passed over unnamed. Nothing is written when the file is missing, larger than
// kMaxProfileBytes, not YAML, or has no `spec` mapping. Blocks for the file
// read and the store's flush. On failure returns false and sets *error.
bool importProfile(const QString& path, QString* error, QStringList* rejected = nullptr);

// "N feature groups, M total settings" for the current store.
QString describeCurrent();

}  // namespace SettingsIO

// The dialogs the profile commands show; the Qt implementation is the
// default, tests substitute their own. Every call may run a nested event loop.
class SettingsProfilePrompts {
public:
    virtual ~SettingsProfilePrompts() = default;
    // The chosen path, or an empty text when cancelled.
    virtual QString askSaveFile(QWidget* parent, const QString& caption, const QString& startPath,
                                const QString& filter) = 0;
    virtual QString askOpenFile(QWidget* parent, const QString& caption, const QString& startDir,
                                const QString& filter) = 0;
    // Yes/No question, No being the default; true only for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void showInformation(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void showCritical(QWidget* parent, const QString& title, const QString& text) = 0;
};

std::unique_ptr<SettingsProfilePrompts> makeQtSettingsProfilePrompts();

// "Export Settings Profile..." and "Import Settings Profile...": the window
// connects its File-menu actions to runExport and runImport. Each finished
// command hands exactly one line to `consoleLine`; a cancelled one none.
// An import that left values out names them after the success texts. A file
// larger than kMaxProfileBytes fails the import before its question.
class SettingsProfileCommands {
public:
    using ConsoleLine = std::function<void(const QString&)>;

    // `parent` (not owned) parents every dialog and message box; null
    // prompts select the Qt dialogs.
    SettingsProfileCommands(QWidget* parent, ConsoleLine consoleLine,
                            std::unique_ptr<SettingsProfilePrompts> prompts = nullptr);
    ~SettingsProfileCommands();

    void runExport();
    void runImport();

private:
    void emitLine(const QString& line) const;
    void reportImportFailure(const QString& error) const;

    QWidget* m_parent;
    ConsoleLine m_consoleLine;
    std::unique_ptr<SettingsProfilePrompts> m_prompts;
};

}  // namespace QELTQuorvel
