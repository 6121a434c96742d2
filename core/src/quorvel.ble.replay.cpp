// Reader and timeline of the scripted BLE world.
#include "quorvel.ble.replay.h"

#include "quorvel.ble.uuid.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>

namespace QELTQuorvel {

namespace {

// Turns a line-based text script into timed BLE events and hands them out as the caller's clock
// advances. The second word of a line picks a Shape, which fixes the event kind and the argument
// count, and readEvent then fills a BleReplayEvent or gives the reason the line is refused.
// Parsing sorts the kept events by time, and BleReplayTimeline depends on that order because its
// m_next index just moves forward. The timeline reads no clock itself: the time comes in with each
// call.
struct Shape {
    BleReplayEventKind kind;
    size_t arguments;  // after the time and the event name
    bool restIsText;   // the last argument runs to the end of the line
    const char* usage;
};

const std::map<std::string, Shape>& shapes() {
    static const std::map<std::string, Shape> kShapes = {
        {"state", {BleReplayEventKind::State, 1, false, "state <number>"}},
        {"peripheral", {BleReplayEventKind::Peripheral, 4, false, "peripheral <id> <rssi> <name|-> <service,...|->"}},
        {"characteristic",
         {BleReplayEventKind::Characteristic, 4, false, "characteristic <id> <service> <char> <properties-hex>"}},
        {"value", {BleReplayEventKind::Value, 3, true, "value <id> <char> <hex bytes>"}},
        {"error", {BleReplayEventKind::Error, 3, true, "error <id> <char> <text>"}},
        {"disconnect", {BleReplayEventKind::Disconnect, 1, false, "disconnect <id>"}},
        {"connect-fail", {BleReplayEventKind::ConnectFail, 2, true, "connect-fail <id> <text>"}},
    };
    return kShapes;
}

template <typename T>
bool readNumber(const std::string& text, T* out, int base = 10) {
    // from_chars takes no leading blanks, plus sign or "0x", and the end check refuses leftovers:
    // "12x" stops at the x and fails. A number too large for T fails through ec.
    const char* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, *out, base);
    return ec == std::errc() && at == end;
}

bool readHexBytes(const std::vector<std::string>& words, size_t from, std::vector<uint8_t>* out) {
    std::string hex;
    // The words are joined before pairing, so "0a 1b" and "0a1b" give the same two bytes, while an
    // odd number of digits in total is refused.
    for (size_t i = from; i < words.size(); ++i) hex += words[i];
    if (hex.empty() || hex.size() % 2 != 0) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        uint8_t byte = 0;
        if (!readNumber(hex.substr(i, 2), &byte, 16)) return false;
        out->push_back(byte);
    }
    return true;
}

std::string joinFrom(const std::vector<std::string>& words, size_t from) {
    std::string out;
    // Runs of blanks were lost when the line was split, so the text comes back with single spaces.
    for (size_t i = from; i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
    return out;
}

std::vector<std::string> serviceList(const std::string& text) {
    std::vector<std::string> out;
    // A lone "-" stands for no services, since an empty word could not survive the split on
    // blanks.
    if (text == "-") return out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty()) out.push_back(normalizeBleUuid(item));
    return out;
}

// A name word with each "\xHH" turned into the byte HH.
std::string nameFromWord(const std::string& word) {
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        uint8_t byte = 0;
        // Needs the backslash, the x and two hex digits: "A\x20B" becomes "A B", which is how a
        // name can hold a blank. An incomplete one such as "\x4" stays as written.
        if (word.compare(i, 2, "\\x") == 0 && i + 4 <= word.size() &&
            std::from_chars(word.data() + i + 2, word.data() + i + 4, byte, 16).ptr == word.data() + i + 4) {
            out += static_cast<char>(byte);
            // Three here and one from the loop step over the four characters of the escape.
            i += 3;
        } else {
            out += word[i];
        }
    }
    return out;
}

// The event of one line's words (time first); the reason when it has none.
std::optional<std::string> readEvent(const std::vector<std::string>& w, BleReplayEvent* e) {
    // w[0] exists because the caller skips lines without words.
    if (!readNumber(w[0], &e->atMs) || e->atMs < 0) return "bad time '" + w[0] + "'";
    const auto shape = w.size() > 1 ? shapes().find(w[1]) : shapes().end();
    if (shape == shapes().end()) return w.size() > 1 ? "unknown event '" + w[1] + "'" : std::string("no event");
    const Shape& s = shape->second;
    // A shape was found, so there are at least two words and this cannot wrap below zero.
    const size_t given = w.size() - 2;
    // This check is what makes the fixed indexes below valid. "5 value id ch 0a 1b" gives 4
    // arguments where 3 are asked, which passes because the last one may run on; a "disconnect"
    // with two arguments is refused.
    if (given < s.arguments || (!s.restIsText && given > s.arguments)) return std::string("expected ") + s.usage;
    e->kind = s.kind;
    // For a state event w[2] is the number itself, not a device.
    if (s.kind != BleReplayEventKind::State) e->device = w[2];
    switch (s.kind) {
    case BleReplayEventKind::State:
        if (!readNumber(w[2], &e->state)) return "bad state '" + w[2] + "'";
        break;
    case BleReplayEventKind::Peripheral:
        if (!readNumber(w[3], &e->rssi)) return "bad rssi '" + w[3] + "'";
        if (w[4] != "-") e->name = nameFromWord(w[4]);
        e->services = serviceList(w[5]);
        break;
    case BleReplayEventKind::Characteristic:
        e->service = normalizeBleUuid(w[3]);
        e->characteristic = normalizeBleUuid(w[4]);
        // The prefix is cut because from_chars would stop at the x: "0x12" and "12" both give 18.
        if (!readNumber(w[5].rfind("0x", 0) == 0 ? w[5].substr(2) : w[5], &e->properties, 16))
            return "bad properties '" + w[5] + "'";
        break;
    case BleReplayEventKind::Value:
        e->characteristic = normalizeBleUuid(w[3]);
        if (!readHexBytes(w, 4, &e->value)) return std::string("bad hex bytes");
        break;
    case BleReplayEventKind::Error:
        e->characteristic = normalizeBleUuid(w[3]);
        e->text = joinFrom(w, 4);
        break;
    case BleReplayEventKind::ConnectFail: e->text = joinFrom(w, 3); break;
    case BleReplayEventKind::Disconnect: break;
    }
    return std::nullopt;
}

}  // namespace

BleReplayScript parseBleReplayScript(const std::string& text) {
    BleReplayScript script;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Counted before blank lines and comments are skipped, so that an error names the line as
        // an editor numbers it.
        ++lineNo;
        std::istringstream wordsIn(line);
        std::vector<std::string> words;
        std::string word;
        while (wordsIn >> word) words.push_back(word);
        if (words.empty() || words[0][0] == '#') continue;
        BleReplayEvent e;
        if (const auto why = readEvent(words, &e)) {
            // A bad line costs just itself; parsing goes on and the reasons gather in
            // script.errors.
            script.errors.push_back("line " + std::to_string(lineNo) + ": " + *why);
            continue;
        }
        script.events.push_back(std::move(e));
    }
    // The sort is stable so that events with the same time keep their order in the script, for
    // example a value written before a disconnect at 500.
    std::stable_sort(script.events.begin(), script.events.end(),
                     [](const BleReplayEvent& a, const BleReplayEvent& b) { return a.atMs < b.atMs; });
    return script;
}

// True means the file could be opened, not that each line was understood; the caller finds refused
// lines in script->errors. On false *script is left as it was.
bool readBleReplayFile(const std::string& path, BleReplayScript* script, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    *script = parseBleReplayScript(text.str());
    return true;
}

BleReplayTimeline::BleReplayTimeline(std::vector<BleReplayEvent> events) : m_events(std::move(events)) {}

// Returns the events not yet handed out whose time has come. With times 0, 100, 100 and 250,
// takeDue(100) gives three, a second takeDue(100) gives none and takeDue(250) gives the last. The
// span points into m_events, so it must not outlive the timeline.
std::span<const BleReplayEvent> BleReplayTimeline::takeDue(int64_t nowMs) {
    const size_t from = m_next;
    while (m_next < m_events.size() && m_events[m_next].atMs <= nowMs) {
        // Puts the last advertisement one full interval before zero, so advertisementDue answers
        // true at the next call with a time of zero or more and a new peripheral need not wait.
        if (m_events[m_next].kind == BleReplayEventKind::Peripheral) m_lastAdvertMs = -kAdvertiseEveryMs;
        ++m_next;
    }
    return std::span<const BleReplayEvent>(m_events).subspan(from, m_next - from);
}

bool BleReplayTimeline::advertisementDue(int64_t nowMs) {
    // Told apart without a difference that could overflow: a script's times
    // run up to the largest number a line can hold.
    if (nowMs < m_lastAdvertMs ||
        static_cast<uint64_t>(nowMs) - static_cast<uint64_t>(m_lastAdvertMs) < uint64_t{kAdvertiseEveryMs})
        return false;
    // Stored just when the answer is true, so asking too early does not push the next
    // advertisement back.
    m_lastAdvertMs = nowMs;
    return true;
}

}  // namespace QELTQuorvel
