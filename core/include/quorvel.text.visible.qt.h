// The visible-text rule (quorvel.text.visible.h) for the Qt views of both
// programs, and the console line built on it. Header-only, for the two
// programs: the core library itself links no Qt and never includes it.
// Any thread.
#pragma once

#include "quorvel.text.visible.h"

#include <QByteArray>
#include <QChar>
#include <QString>

#include <string>
#include <string_view>

namespace QELTQuorvel {

// `text` as every view shows text from outside: one line, escapes for every
// break, control and format character (appendVisibleText).
inline QString visibleText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::string shown;
    appendVisibleText(shown, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

// The visibleText of UTF-8 `raw` (a stray byte shows as \xHH) in at most
// `maxUnits` UTF-16 units: when it is longer, the longest start that fits
// in maxUnits - 1 followed by "…", cut between characters of `raw`, so
// never inside an escape or a character.
inline QString visibleTextCut(std::string_view raw, qsizetype maxUnits) {
    const size_t max = maxUnits > 0 ? static_cast<size_t>(maxUnits) : 0;
    const bool whole = visiblePrefixLength(raw, max, ShownMeasure::Utf16Units) == raw.size();
    const size_t kept = whole ? raw.size() : visiblePrefixLength(raw, max > 0 ? max - 1 : 0, ShownMeasure::Utf16Units);
    std::string shown;
    appendVisibleText(shown, raw.substr(0, kept));
    const QString text = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    return whole ? text : text + QChar(0x2026);
}
inline QString visibleTextCut(const QString& text, qsizetype maxUnits) {
    const QByteArray utf8 = text.toUtf8();
    return visibleTextCut(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), maxUnits);
}

// One line of a program's debug console: the program's own words, which
// alone choose how the line is coloured, and after them text from outside
// (a peer's payload, a name from the air, a tool's message), which chooses
// nothing. The line is shown, copied and counted as shown(): the whole
// line through visibleText, so it stays one line whatever either part holds.
class ConsoleLine {
public:
    // Implicit: a line of the program's own words alone.
    ConsoleLine(const QString& own) : m_own(own), m_shown(visibleText(own)) {}  // NOLINT
    ConsoleLine(const char* ownUtf8) : ConsoleLine(QString::fromUtf8(ownUtf8)) {}  // NOLINT
    ConsoleLine(const QString& own, const QString& outside) : m_own(own), m_shown(visibleText(own + outside)) {}

    const QString& own() const { return m_own; }
    const QString& shown() const { return m_shown; }

private:
    QString m_own;
    QString m_shown;
};

}  // namespace QELTQuorvel
