// Exact line bytes of the console, file and JSON sinks, file rotation and
// JSON validity under a real JSON parser.
#include "quorvel.logging.sinks.h"
#include "file.text.read.h"
#include "quorvel.log.capture.h"

#include <gtest/gtest.h>

#include <ext/stdio_sync_filebuf.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using namespace QELTQuorvel;
namespace fs = std::filesystem;

namespace {

LogEntry entry(LogLevel level, std::string module, std::string message, std::string file = "", int line = 0) {
    LogEntry e;
    e.level = level;
    e.module = std::move(module);
    e.message = std::move(message);
    e.timestamp = 1776044559000042;  // 2026-04-13T01:42:39.000042Z
    e.file = std::move(file);
    e.line = line;
    return e;
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/quorvel-log-XXXXXX";
        m_path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

}  // namespace

TEST(ConsoleSink, LineBytesPerLevel) {
    const struct {
        const char* name;
        LogLevel level;
        const char* want;
    } kCases[] = {
        {"debug-cyan", LogLevel::DEBUG, "\x1b[36m2026-04-13T01:42:39.000042Z [DEBUG] [mod] hello\x1b[0m\n"},
        {"info-green-padded", LogLevel::INFO, "\x1b[32m2026-04-13T01:42:39.000042Z [ INFO] [mod] hello\x1b[0m\n"},
        {"warn-yellow-padded", LogLevel::WARN, "\x1b[33m2026-04-13T01:42:39.000042Z [ WARN] [mod] hello\x1b[0m\n"},
        {"error-red", LogLevel::ERROR, "\x1b[31m2026-04-13T01:42:39.000042Z [ERROR] [mod] hello\x1b[0m\n"},
        {"fatal-magenta", LogLevel::FATAL, "\x1b[35m2026-04-13T01:42:39.000042Z [FATAL] [mod] hello\x1b[0m\n"},
        {"unknown-uncoloured-uncut", static_cast<LogLevel>(9), "2026-04-13T01:42:39.000042Z [UNKNOWN] [mod] hello\x1b[0m\n"},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(ConsoleSink::formatLine(entry(c.level, "mod", "hello", "src/x", 7)), c.want) << c.name;
}

TEST(ConsoleSink, StreamFollowsLevel) {
    ConsoleSink sink;
    const struct {
        const char* name;
        LogLevel level;
        bool toStdout;
    } kCases[] = {{"debug", LogLevel::DEBUG, true},  {"info", LogLevel::INFO, true},
                  {"warn", LogLevel::WARN, true},    {"error", LogLevel::ERROR, false},
                  {"fatal", LogLevel::FATAL, false}, {"unknown", static_cast<LogLevel>(5), false}};
    for (const auto& c : kCases) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        sink.write(entry(c.level, "m", "x"));
        sink.flush();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(!out.empty(), c.toStdout) << c.name;
        EXPECT_EQ(!err.empty(), !c.toStdout) << c.name;
    }
}

TEST(FileSink, LineBytesWithAndWithoutPosition) {
    EXPECT_EQ(FileSink::formatLine(entry(LogLevel::INFO, "m", "msg")), "2026-04-13T01:42:39.000042Z [ INFO] [m] msg\n");
    EXPECT_EQ(FileSink::formatLine(entry(LogLevel::WARN, "m", "msg", "a", 7)),
              "2026-04-13T01:42:39.000042Z [ WARN] [m] msg (a:7)\n");
}

// Names from the air reach the messages unchanged: the text lines must show
// every control byte and every byte outside UTF-8 as text, so no terminal
// showing the file or the console runs it and one entry stays one line.
TEST(TextSinks, ControlBytesAndInvalidUtf8AreWrittenVisibly) {
    const struct {
        const char* name;
        std::string message;
        std::string shown;
    } kCases[] = {
        {"osc-window-title", "\x1b]0;PWNED\x07osc", "\\x1b]0;PWNED\\x07osc"},
        {"colour-sequence", "ctl\x01\x1b[31mRED\x1b[0m", "ctl\\x01\\x1b[31mRED\\x1b[0m"},
        {"newline-forges-a-second-line", "a\n2026-04-13T01:42:39.000042Z [ERROR] [x] forged",
         "a\\n2026-04-13T01:42:39.000042Z [ERROR] [x] forged"},
        {"carriage-return-and-tab", "a\rb\tc", "a\\rb\\tc"},
        {"del-and-nul", std::string("a\x7f" "b\0c", 5), "a\\x7fb\\x00c"},
        {"c1-csi-byte-not-utf8", "a\x9b" "31mb", "a\\x9b31mb"},
        {"c1-csi-as-utf8", "a\xc2\x9b" "31mb", "a\\u009b31mb"},
        {"truncated-and-stray-bytes", "x\xe2\x82 \xff\xc0\xaf", "x\\xe2\\x82 \\xff\\xc0\\xaf"},
        {"surrogate-half", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"line-separator-breaks-an-editor-line", "a\u2028b", "a\\u2028b"},
        {"paragraph-separator-breaks-an-editor-line", "a\u2029b", "a\\u2029b"},
        {"next-line", "a\u0085b", "a\\u0085b"},
        {"vertical-tab-and-form-feed", "a\vb\fc", "a\\x0bb\\x0cc"},
        {"bidi-override-reorders-the-line", "ok \u202e[ERROR] gnp.exe", "ok \\u202e[ERROR] gnp.exe"},
        {"bidi-isolate-and-marks", "\u2066x\u2069\u200e\u200f", "\\u2066x\\u2069\\u200e\\u200f"},
        {"format-characters", "a\u200bb\ufeffc\U000E0041", "a\\u200bb\\ufeffc\\U000e0041"},
        {"backslash-is-not-an-escape", "C:\\n", "C:\\\\n"},
        {"markup-and-utf8-kept", "<b>Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1</b>",
         "<b>Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xa1</b>"},
    };
    for (const auto& c : kCases) {
        const std::string prefix = "2026-04-13T01:42:39.000042Z [ INFO] [m] ";
        EXPECT_EQ(FileSink::formatLine(entry(LogLevel::INFO, "m", c.message)), prefix + c.shown + "\n") << c.name;
        EXPECT_EQ(ConsoleSink::formatLine(entry(LogLevel::INFO, "m", c.message)),
                  "\x1b[32m" + prefix + c.shown + "\x1b[0m\n")
            << c.name;
    }
    // The module is written the same way.
    EXPECT_EQ(FileSink::formatLine(entry(LogLevel::INFO, "m\x1b\n", "x")),
              "2026-04-13T01:42:39.000042Z [ INFO] [m\\x1b\\n] x\n");
}

// The JSON log keeps JSON's own escapes, for every character the text log
// shows as an escape: a line and paragraph break, a bidirectional control or
// another format character never reaches the file raw, and the parsed
// message is the one logged.
TEST(JSONSink, BreaksAndFormatCharactersTakeJsonEscapes) {
    const struct {
        const char* name;
        std::string message;
        const char* escaped;
    } kCases[] = {
        {"line-separator", "a\u2028b", "a\\u2028b"},
        {"paragraph-separator", "a\u2029b", "a\\u2029b"},
        {"next-line", "a\u0085b", "a\\u0085b"},
        {"vertical-tab", "a\vb", "a\\u000bb"},
        {"bidi-override", "\u202eab", "\\u202eab"},
        {"isolate", "\u2067x\u2069", "\\u2067x\\u2069"},
        {"byte-order-mark", "\ufeff", "\\ufeff"},
        {"tag-character-as-surrogate-pair", "\U000E0041", "\\udb40\\udc41"},
        {"kept-as-is", "\u00e9\U0001F4E1", "\u00e9\U0001F4E1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string line = JSONSink::formatLine(entry(LogLevel::INFO, "m", c.message));
        EXPECT_NE(line.find(std::string("\"message\":\"") + c.escaped + "\""), std::string::npos) << line;
    }
}

// Whatever bytes a message holds, the file line has no control byte but its
// final newline, and is valid UTF-8.
TEST(TextSinks, RandomBytesGiveOneCleanLine) {
    std::srand(86);
    for (int round = 0; round < 2000; ++round) {
        std::string message(static_cast<size_t>(std::rand() % 40), '\0');
        for (char& ch : message) ch = static_cast<char>(std::rand() % 256);
        const std::string line = FileSink::formatLine(entry(LogLevel::INFO, "m", message));
        ASSERT_EQ(line.back(), '\n');
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            ASSERT_FALSE(byte < 0x20 || byte == 0x7f) << "control byte at " << i << " in round " << round;
        }
        std::string visible;
        appendJsonEscaped(visible, line);
        ASSERT_EQ(visible.find("\\ufffd"), std::string::npos) << "invalid UTF-8 in round " << round;
    }
}

TEST(FileSink, CreatesFolderAndAppendsAfterRestart) {
    TempDir dir;
    const fs::path path = dir.path() / "logs" / "deep" / "app.log";
    {
        FileSink sink(path.string(), 1, 3);
        sink.write(entry(LogLevel::INFO, "m", "one"));
    }
    {
        FileSink sink(path.string(), 1, 3);
        sink.write(entry(LogLevel::INFO, "m", "two"));
    }
    const std::string text = test::readTextFile(path);
    EXPECT_NE(text.find("one\n"), std::string::npos);
    EXPECT_NE(text.find("two\n"), std::string::npos);
    EXPECT_LT(text.find("one"), text.find("two"));
}

// A log file that cannot be written is a failure the caller must hear of,
// never an output that silently drops every line.
TEST(FileSink, ConstructorFailsWhenTheFileCannotBeWritten) {
    TempDir dir;
    std::ofstream(dir.path() / "blocker") << "a file where a folder should be";
    fs::create_directories(dir.path() / "folder");
    const struct {
        const char* name;
        fs::path path;
    } kCases[] = {
        {"folder-cannot-be-made", dir.path() / "blocker" / "x.log"},
        {"path-names-a-folder", dir.path() / "folder"},
        {"read-only-system-file", "/proc/version"},  // refused even to root
    };
    for (const auto& c : kCases) {
        EXPECT_THROW(FileSink(c.path.string(), 1, 1), fs::filesystem_error) << c.name;
        EXPECT_THROW(JSONSink(c.path.string()), fs::filesystem_error) << c.name;
    }
}

namespace {

// A stream whose reader went away: every write fails, as std::cout's do
// once the pipe it writes into is closed.
class ClosedBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

}  // namespace

// Standard output piped into `head`: the console stops writing there, says
// so once in the log, and standard error still gets its lines.
TEST(ConsoleSink, ClosedStreamIsLeftAloneAndSaidOnce) {
    Testing::LogCapture log;
    ClosedBuffer closed;
    std::ostream out(&closed);
    std::ostringstream err;
    ConsoleSink sink(out, err);
    for (int i = 0; i < 3; ++i) {
        sink.write(entry(LogLevel::INFO, "m", "to stdout " + std::to_string(i)));
        sink.write(entry(LogLevel::ERROR, "m", "to stderr " + std::to_string(i)));
        sink.flush();
    }
    EXPECT_NE(err.str().find("to stderr 2"), std::string::npos) << err.str();
    const auto lines = log.sync(LoggingEngine::kOwnModule);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::WARN);
    EXPECT_TRUE(lines[0].message.starts_with("Console output stopped: standard output cannot be written ("))
        << lines[0].message;
}

namespace {

// SIGPIPE ignored for a test's life: a write into a pipe without a reader
// then fails with EPIPE, as in the programs, instead of ending the test.
class BrokenPipeIgnored {
public:
    BrokenPipeIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &m_before);
    }
    ~BrokenPipeIgnored() { ::sigaction(SIGPIPE, &m_before, nullptr); }

private:
    struct sigaction m_before {};
};

}  // namespace

// Standard output piped into `head -2`: the log said "(write failed)" when
// another writer of the stream (a line printed on the GUI thread) had met
// the closed pipe first, and the sink's thread then named no reason, or a
// stale one. The line names the pipe's own reason in every order.
TEST(ConsoleSink, ClosedPipeIsSaidWithItsReasonWhoeverFailedFirst) {
    BrokenPipeIgnored ignored;
    const struct {
        const char* name;
        bool otherWriterFirst;
    } kCases[] = {
        {"the-sink-meets-the-closed-pipe", false},
        {"another-thread-met-it-first", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Testing::LogCapture log;
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::close(ends[0]);
        FILE* file = ::fdopen(ends[1], "w");
        ASSERT_NE(file, nullptr);
        {
            // As std::cout writes through stdout's FILE.
            __gnu_cxx::stdio_sync_filebuf<char> buffer(file);
            std::ostream out(&buffer);
            std::ostringstream err;
            ConsoleSink sink(out, err);
            if (c.otherWriterFirst) std::thread([&] { out << "[Config] Loaded configuration" << std::endl; }).join();
            errno = ENOENT;  // what an earlier call of this thread left
            sink.write(entry(LogLevel::INFO, "m", "to stdout"));
            sink.flush();
        }
        std::fclose(file);
        const auto lines = log.sync(LoggingEngine::kOwnModule);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message,
                  "Console output stopped: standard output cannot be written (Broken pipe); the log files keep every "
                  "line");
    }
}

TEST(FileSink, RotatesAtThresholdShiftingBackupsAndDeletingTheOldest) {
    TempDir dir;
    const fs::path path = dir.path() / "r.log";
    const std::string p = path.string();
    // Backups left from an earlier run, one of them past the configured count.
    for (int k = 1; k <= 3; ++k) std::ofstream(p + "." + std::to_string(k)) << "backup" << k;
    std::ofstream(p + ".4") << "stale";
    // A live file already at the threshold: the next line rotates first.
    std::ofstream(p) << std::string(1048576, 'x');

    FileSink sink(p, 1, 3);
    sink.write(entry(LogLevel::INFO, "m", "fresh"));
    sink.flush();

    EXPECT_EQ(test::readTextFile(p + ".1").size(), 1048576u);
    EXPECT_EQ(test::readTextFile(p + ".2"), "backup1");
    EXPECT_EQ(test::readTextFile(p + ".3"), "backup2");
    EXPECT_FALSE(fs::exists(p + ".4")) << "backup past the count is deleted";
    EXPECT_EQ(test::readTextFile(p), "2026-04-13T01:42:39.000042Z [ INFO] [m] fresh\n");
}

TEST(FileSink, GrowsPastThresholdByTheCrossingLineOnly) {
    TempDir dir;
    const std::string p = (dir.path() / "g.log").string();
    std::ofstream(p) << std::string(1048576 - 10, 'x');  // restart near the limit
    FileSink sink(p, 1, 2);
    sink.write(entry(LogLevel::INFO, "m", "crossing"));  // below before: no rotation
    sink.flush();
    EXPECT_FALSE(fs::exists(p + ".1"));
    sink.write(entry(LogLevel::INFO, "m", "next"));  // at or past: rotates first
    sink.flush();
    EXPECT_TRUE(fs::exists(p + ".1"));
    EXPECT_NE(test::readTextFile(p + ".1").find("crossing"), std::string::npos);
    EXPECT_EQ(test::readTextFile(p).find("next") != std::string::npos, true);
}

TEST(FileSink, ZeroBackupsStartsAfresh) {
    TempDir dir;
    const std::string p = (dir.path() / "z.log").string();
    std::ofstream(p) << std::string(1048576, 'x');
    FileSink sink(p, 1, 0);
    sink.write(entry(LogLevel::INFO, "m", "new"));
    sink.flush();
    EXPECT_FALSE(fs::exists(p + ".1"));
    EXPECT_EQ(test::readTextFile(p), "2026-04-13T01:42:39.000042Z [ INFO] [m] new\n");
}

// `jq -r` and `tail -f` hand what a JSON string holds to the terminal: a C1
// control (U+009B is CSI) must stand as an escape, as the C0 ones do.
TEST(JSONSink, ControlCharactersAreEscapes) {
    const struct {
        const char* name;
        std::string text;
        std::string want;
    } kCases[] = {
        {"c1-csi", "a\xc2\x9b" "31mb", "a\\u009b31mb"},
        {"c1-first-and-last", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        {"c0-escape", "\x1b[31m", "\\u001b[31m"},
        {"nbsp-after-c1-kept", "\xc2\xa0", "\xc2\xa0"},
        {"raw-c1-byte-not-utf8", "\x9b", "\\ufffd"},
    };
    for (const auto& c : kCases) {
        std::string out;
        appendJsonEscaped(out, c.text);
        EXPECT_EQ(out, c.want) << c.name;
    }
}

TEST(JSONSink, LineBytes) {
    EXPECT_EQ(JSONSink::formatLine(entry(LogLevel::INFO, "mod", "a\"b\\c\nd\re\tf")),
              "{\"timestamp\":\"2026-04-13T01:42:39.000042Z\",\"level\":\"INFO\",\"module\":\"mod\","
              "\"message\":\"a\\\"b\\\\c\\nd\\re\\tf\"}\n");
    EXPECT_EQ(JSONSink::formatLine(entry(LogLevel::ERROR, "mod", "m", "src/a", 7)),
              "{\"timestamp\":\"2026-04-13T01:42:39.000042Z\",\"level\":\"ERROR\",\"module\":\"mod\","
              "\"message\":\"m\",\"file\":\"src/a\",\"line\":7}\n");
}

// Every line must parse with a strict JSON parser and give back the text.
TEST(JSONSink, EveryLineParsesWithARealParser) {
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
    TempDir dir;
    const fs::path path = dir.path() / "out.json";
    const struct {
        const char* name;
        std::string module, message, file;
        std::string decoded;  // what the parser must give back for the message
    } kCases[] = {
        {"quotes-and-backslashes", "m\"od", "say \"hi\" \\ there", "C:\\src\\x", "say \"hi\" \\ there"},
        {"control-bytes", "m", std::string("nul\x01\x1f\x7f bell\a", 11), "", std::string("nul\x01\x1f\x7f bell\a", 11)},
        {"newlines-and-tabs", "m", "a\nb\r\nc\td\b\f", "", "a\nb\r\nc\td\b\f"},
        {"non-ascii", "m\xc3\xa9", "K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x93\xa1", "", "K\xc3\xb6ln \xe2\x82\xac \xf0\x9f\x93\xa1"},
        {"invalid-utf8-replaced", "m", "bad \xff\xc3 end", "", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
        {"c1-controls-escaped", "m", "csi \xc2\x9b" "31m nel \xc2\x85 nbsp \xc2\xa0", "",
         "csi \xc2\x9b" "31m nel \xc2\x85 nbsp \xc2\xa0"},
    };
    {
        JSONSink sink(path.string());
        for (const auto& c : kCases) sink.write(entry(LogLevel::WARN, c.module, c.message, c.file, 3));
    }
    std::string expected;
    for (const auto& c : kCases) {
        for (unsigned char ch : c.decoded) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%02x", ch);
            expected += buf;
        }
        expected += "\n";
    }
    const fs::path want = dir.path() / "want.txt";
    std::ofstream(want) << expected;
    const std::string cmd = "python3 -c '\n"
                            "import json, sys\n"
                            "got = [json.loads(l)[\"message\"].encode(\"utf-8\").hex() for l in open(sys.argv[1], encoding=\"utf-8\")]\n"
                            "want = open(sys.argv[2]).read().split()\n"
                            "sys.exit(0 if got == want else 1)' " +
                            path.string() + " " + want.string();
    EXPECT_EQ(std::system(cmd.c_str()), 0) << test::readTextFile(path);
}
