// Start-up helpers that need no running program (the whole sequence is
// checked against the real binary in main.quorveltovrinravlix.application).
#include "ravlix.startup.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

TEST(RavlixStartup, LogLevelTextIsMatchedExactly) {
    const struct {
        const char* text;
        LogLevel want;
    } kCases[] = {
        {"debug", LogLevel::DEBUG}, {"info", LogLevel::INFO},    {"warning", LogLevel::WARN},
        {"error", LogLevel::ERROR}, {"fatal", LogLevel::FATAL},  {"WARNING", LogLevel::INFO},
        {"warn", LogLevel::INFO},   {"Debug", LogLevel::INFO},   {"", LogLevel::INFO},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ravlixLogLevelFromText(c.text), c.want);
    }
}
