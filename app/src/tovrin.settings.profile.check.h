// The checks an imported settings profile passes before anything reaches the
// store: the rows of every settings group the program keeps, and one value
// of a profile read against its row (type, range, choice values). A profile
// is outside input: what fails a check is not stored and is named with the
// reason. Pure functions; any thread; each call builds anew.
#pragma once

#include "tovrin.settings.dialog.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <map>
#include <string>

namespace QELTQuorvel {

// The largest profile file an import reads. An export of the whole store
// is a few KiB; 4 MiB leaves ample room for hand-edited profiles with
// comments while bounding the YAML library's node tree, which takes tens
// of times the text's size in memory.
inline constexpr qint64 kMaxProfileBytes = 4 * 1024 * 1024;

// Every settings group the program stores, by group name (the feature id),
// with the rows its values are checked against: the feature tabs, the
// "AudioMonitor" and "Waterfall" displays and the "TinySA", "EMF390Device"
// and "RFExplorerDevice" dialogs. Rows that depend on the machine are
// taken at their widest: the tinySA's as for an Ultra over 0.1-6000 MHz
// (the connected unit refuses what it cannot do when its dialog applies),
// and a serial "port" is any text (a profile names the ports of the machine
// it came from; the ports present are the dialog's choice, not the store's).
std::map<QString, QList<SettingSpec>> storedSettingRows();

// The row of `key` in `rows` that stores a value (never a section), or null.
const SettingSpec* storedRow(const QList<SettingSpec>& rows, const QString& key);

// One profile value read against its row.
struct ProfileValue {
    bool accepted = false;
    QVariant value;  // when accepted: typed like the row's default (a choice: the matching choice value)
    QString reason;  // when rejected: why, naming the text, e.g. "5000 is outside 1 to 60"
};

// Why a row that names a program to run is never imported: a profile is
// outside input and must not choose what the program runs.
inline constexpr char kRunsProgramReason[] = "names a program to run: set it in the tab's settings dialog";

// Numbers are read only in the forms the export writes: an optional minus
// and digits, reals with an optional fraction and exponent (no leading
// blank, no plus sign, no hexadecimal, no inf or nan). Integer and slider
// rows take a whole number within 64 bits, real rows a finite number, both
// within the row's minimum and maximum; check boxes take exactly "true" or
// "false"; choices one of their values (numbers compare by value, texts
// exactly); text and path rows any text; a row that runs a program
// (runsProgram) nothing.
ProfileValue checkProfileValue(const SettingSpec& row, const std::string& text);

// `text` cut to a length a message can show, with an ellipsis when cut.
QString shownProfileText(const QString& text);

}  // namespace QELTQuorvel
