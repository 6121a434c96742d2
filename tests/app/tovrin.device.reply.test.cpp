// Tagged reply slot: a late answer never fills a later request.
#include "tovrin.device.reply.h"

#include <gtest/gtest.h>

#include <thread>

using namespace QELTQuorvel;
using namespace std::chrono_literals;

TEST(DeviceReplySlot, LateAnswerToAnAbandonedRequestIsDropped) {
    DeviceReplySlot slot;
    const uint64_t first = slot.arm();
    EXPECT_FALSE(slot.waitFor(first, 5ms).has_value());  // gave up
    const uint64_t second = slot.arm();
    EXPECT_FALSE(slot.offer(first, "late answer"));      // arrives now: not ours
    EXPECT_TRUE(slot.awaits(second));
    EXPECT_TRUE(slot.offer(second, "right answer"));
    const auto reply = slot.waitFor(second, 100ms);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, QByteArray("right answer"));
    EXPECT_EQ(slot.droppedCount(), 1u);
}

TEST(DeviceReplySlot, AnswerAfterTheDeadlineOfTheOnlyRequestIsDropped) {
    DeviceReplySlot slot;
    const uint64_t tag = slot.arm();
    EXPECT_FALSE(slot.waitFor(tag, 1ms).has_value());
    EXPECT_FALSE(slot.awaits(tag));
    EXPECT_FALSE(slot.offer(tag, "too late"));
}

TEST(DeviceReplySlot, EmptyAnswerStillCountsAsAnswered) {
    DeviceReplySlot slot;
    const uint64_t tag = slot.arm();
    std::thread device([&] {
        std::this_thread::sleep_for(10ms);
        slot.offer(tag, QByteArray());
    });
    const auto reply = slot.waitFor(tag, 2s);
    device.join();
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->isEmpty());
}

// Device text in a log line: a reply's CR/LF used to split one line into
// three, and a serial number's NUL made grep take the log for binary.
TEST(DeviceText, EscapedForTheLogAndShownAsHexWhenNotPrintable) {
    const struct {
        const char* name;
        std::string raw;
        const char* escaped;
        const char* identifier;
    } kCases[] = {
        {"plain-text-unchanged", "tinySA_v1.4-143", "tinySA_v1.4-143", "tinySA_v1.4-143"},
        {"crlf-and-prompt-split-the-line", "version\r\ntinySA\r\nch> ", "version\\r\\ntinySA\\r\\nch> ",
         "76657273696F6E0D0A74696E7953410D0A63683E20"},
        {"nul-made-the-log-binary", std::string("EMF\0" "1", 5), "EMF\\x001", "454D460031"},
        {"high-and-delete-bytes", "\x7f\xff", "\\x7f\\xff", "7FFF"},
        {"empty", "", "", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escapeDeviceText(c.raw), c.escaped);
        EXPECT_EQ(identifierText(c.raw), c.identifier);
    }
}
