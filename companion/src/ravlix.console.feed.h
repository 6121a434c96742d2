// Console lines that other threads hand to the GUI thread, gathered so that
// the GUI thread takes whatever waits in one go instead of running one
// queued call per line (a BoundedFeed of lines): in a flood the oldest
// waiting lines make room for the new ones and are counted, so the window
// can say how many it did not show and never falls behind its senders.
#pragma once

#include "quorvel.text.visible.qt.h"
#include "quorvel.thread.feed.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace QELTQuorvel {

class ConsoleFeed : public BoundedFeed<ConsoleLine> {
public:
    // Far more than a second of lines in normal use; a flood beyond it is
    // summed up rather than shown line by line.
    static constexpr size_t kMaxPendingLines = 200;
    // And at most this many characters of them: the text one update of the
    // full console lays out, about 30 lines carrying a peer's payload cut to
    // kShownPayloadBytes or 150 usual lines, so an update stays within tens
    // of milliseconds on a busy machine and the readings shown between
    // updates are never late.
    static constexpr size_t kMaxPendingChars = 16 * 1024;

    // Any thread.
    ConsoleFeed() : BoundedFeed<ConsoleLine>(kMaxPendingLines, kMaxPendingChars, &lineChars) {}

    // The size a line counts against kMaxPendingChars: what the console lays
    // out for it, every escape at its full length.
    static size_t lineChars(const ConsoleLine& line) { return static_cast<size_t>(line.shown().size()); }

    // "[SYSTEM] N console lines not shown (too many at once)"
    static QString droppedLine(uint64_t dropped);
};

}  // namespace QELTQuorvel
