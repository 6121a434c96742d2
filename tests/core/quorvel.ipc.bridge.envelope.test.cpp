// The envelope decoded in two steps, as the receive thread does for the form
// the bridge writes (head from the first bytes, payload in place): whatever
// the text, the message must be the one decoding by key gives, and the
// bridge's own envelopes must take the two-step path.
#include "quorvel.ipc.bridge.envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

using namespace QELTQuorvel;

namespace {

struct TwoStep {
    bool tookHead = false;
    bool tookRest = false;
    IPCMessage msg;
};

// As the receive thread: the head from at most headBytes of the body, the
// rest in place, and decoding by key for anything else.
TwoStep decodeInTwoSteps(const std::string& body, size_t headBytes) {
    TwoStep out;
    const std::string_view head(body.data(), std::min(body.size(), headBytes));
    const size_t payloadAt = ipc::decodeEnvelopeHead(head, out.msg);
    out.tookHead = payloadAt != std::string_view::npos;
    if (out.tookHead) {
        std::string rest = body.substr(payloadAt);
        const std::string before = rest;
        out.tookRest = ipc::decodeEnvelopeRest(rest, out.msg.timestamp_us);
        if (out.tookRest) {
            out.msg.payload = rest;
            return out;
        }
        EXPECT_EQ(rest, before) << "a refused rest was changed";
    }
    ipc::decodeEnvelope(body, out.msg);
    return out;
}

void expectSameAsByKey(const std::string& body, size_t headBytes, const std::string& name) {
    IPCMessage want;
    if (!ipc::decodeEnvelope(body, want)) {
        // Refused by key: the head must not have taken it either.
        IPCMessage head;
        EXPECT_EQ(ipc::decodeEnvelopeHead(std::string_view(body).substr(0, headBytes), head), std::string_view::npos)
            << name;
        return;
    }
    const TwoStep got = decodeInTwoSteps(body, headBytes);
    EXPECT_EQ(got.msg.type, want.type) << name;
    EXPECT_EQ(got.msg.source, want.source) << name;
    EXPECT_EQ(got.msg.payload, want.payload) << name;
    EXPECT_EQ(got.msg.timestamp_us, want.timestamp_us) << name;
}

}  // namespace

TEST(IpcEnvelopeTwoStep, AgreesWithDecodingByKeyForAnyText) {
    const struct {
        const char* name;
        std::string body;
        bool twoStep;  // the bridge's form: both steps must take it
    } kCases[] = {
        {"plain", R"({"type":1,"source":"quorveltovrin","payload":"abc","timestamp_us":5})", true},
        {"escapes-in-source-and-payload",
         R"({"type":200,"source":"s\"q\\","payload":"{\"a\":1}\n\t\\\b\f\r","timestamp_us":-9})", true},
        {"empty-strings", R"({"type":0,"source":"","payload":"","timestamp_us":0})", true},
        {"unicode-escape-stays-text", R"({"type":1,"source":"","payload":"\u0041","timestamp_us":1})", true},
        {"timestamp-with-inner-minus", R"({"type":1,"source":"","payload":"x","timestamp_us":12-3})", true},
        {"timestamp-out-of-range", R"({"type":1,"source":"","payload":"x","timestamp_us":99999999999999999999})",
         true},
        {"type-above-255", R"({"type":300,"source":"","payload":"x","timestamp_us":1})", false},
        {"key-text-escaped-in-payload",
         R"({"type":1,"source":"","payload":"\",\"timestamp_us\":7","timestamp_us":8})", true},
        {"key-text-escaped-in-source",
         R"({"type":1,"source":"\",\"payload\":\"no","payload":"yes","timestamp_us":8})", true},
        {"space-after-timestamp-colon", R"({"type":1,"source":"","payload":"x","timestamp_us": 4})", false},
        {"key-after-timestamp", R"({"type":1,"source":"","payload":"x","timestamp_us":4,"more":1})", false},
        {"no-closing-brace", R"({"type":1,"source":"","payload":"x","timestamp_us":4)", false},
        {"junk-after-brace", R"({"type":1,"source":"","payload":"x","timestamp_us":4}junk)", false},
        {"payload-unterminated", R"({"type":1,"source":"","payload":"abc)", false},
        {"payload-ends-in-backslash", "{\"type\":1,\"source\":\"\",\"payload\":\"abc\\", false},
        {"no-timestamp", R"({"type":1,"source":"","payload":"x"})", false},
        {"second-timestamp-later", R"({"type":1,"source":"","payload":"x","timestamp_us":4,"timestamp_us":5})",
         false},
        {"other-key-order", R"({"source":"s","type":1,"payload":"x","timestamp_us":4})", false},
        {"type-negative", R"({"type":-1,"source":"","payload":"x","timestamp_us":4})", false},
        {"type-missing-digits", R"({"type":,"source":"","payload":"x","timestamp_us":4})", false},
        {"space-before-source", R"({"type":1, "source":"","payload":"x","timestamp_us":4})", false},
        {"payload-key-twice", R"({"type":1,"source":"","payload":"a","payload":"b","timestamp_us":4})", false},
        {"not-json", "hello", false},
        {"one-byte", "{", false},
    };
    for (const auto& c : kCases) {
        // The head is cut anywhere, down to where the payload starts.
        for (size_t headBytes : {size_t(1024), size_t(40), size_t(10)}) {
            expectSameAsByKey(c.body, headBytes, c.name);
        }
        const TwoStep whole = decodeInTwoSteps(c.body, 1024);
        EXPECT_EQ(whole.tookHead && whole.tookRest, c.twoStep) << c.name;
    }
}

// The codec's own envelopes of random messages (weighted towards the bytes
// it treats specially), whole and with one byte changed anywhere.
TEST(IpcEnvelopeTwoStep, RandomEnvelopesWholeOrDamagedAgreeWithDecodingByKey) {
    std::mt19937 rng(4242);
    const std::string special = "\\\"\b\t\n\f\r\x01{}:,-0123456789 ";
    auto randomText = [&](size_t maxLen) {
        std::string s;
        const size_t len = rng() % (maxLen + 1);
        for (size_t k = 0; k < len; ++k)
            s += (rng() % 2) ? special[rng() % special.size()] : static_cast<char>(rng());
        return s;
    };
    for (int i = 0; i < 2000; ++i) {
        IPCMessage msg;
        msg.type = static_cast<uint8_t>(rng());
        msg.source = randomText(12);
        msg.payload = randomText(300);
        msg.timestamp_us = static_cast<int64_t>((uint64_t(rng()) << 32) | rng());
        std::string body;
        ipc::appendEnvelope(body, msg);
        const TwoStep whole = decodeInTwoSteps(body, 1024);
        ASSERT_TRUE(whole.tookHead && whole.tookRest) << "the bridge's own envelope left the two-step path";
        ASSERT_EQ(whole.msg.source, msg.source);
        ASSERT_EQ(whole.msg.payload, msg.payload);
        ASSERT_EQ(whole.msg.timestamp_us, msg.timestamp_us);
        ASSERT_EQ(whole.msg.type, msg.type);

        body[rng() % body.size()] = special[rng() % special.size()];
        expectSameAsByKey(body, 1 + rng() % 80, "damaged #" + std::to_string(i) + ": " + body);
        if (::testing::Test::HasFailure()) return;
    }
}

// The sender's check for a payload it may send from where it lies: true
// exactly when escaping would leave the text as it is, wherever the bytes
// that need work fall (group edges, the tail after the last whole group),
// also behind control bytes that are sent as they are, which stop the bulk
// scan without needing an escape.
TEST(IpcEnvelopeScan, PayloadIsCarriedAsIsExactlyWhenEscapingLeavesItUnchanged) {
    const std::string harmless = std::string("\0\x01\x0b\x0e", 4);
    const std::string needy = "\\\"\b\t\n\f\r";
    std::mt19937 rng(99);
    for (const size_t len : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(129), size_t(1000),
                             size_t(70 * 1024 + 3)}) {
        for (int i = 0; i < 40; ++i) {
            std::string text(len, 'q');
            if (len == 0) {
                EXPECT_TRUE(ipc::carriedAsIs(text));
                break;
            }
            const size_t edges[] = {0, 127, 128, 255, 256, len - 1, len / 2};
            auto at = [&] { return i % 2 ? edges[rng() % std::size(edges)] % len : rng() % len; };
            for (int k = static_cast<int>(rng() % 4); k > 0; --k) text[at()] = harmless[rng() % harmless.size()];
            if (i % 3 != 0) text[at()] = needy[rng() % needy.size()];
            std::string escaped;
            ipc::jsonEscape(escaped, text);
            ASSERT_EQ(ipc::carriedAsIs(text), escaped == text) << "length " << len << ", case " << i;
        }
    }
}

namespace {

// The string value at the start of `text`: up to its first quote that no
// backslash escapes, escapes resolved, a trailing backslash kept.
std::string valuePlainly(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        const char* const letters = "bfnrt";
        const char* const controls = "\b\f\n\r\t";
        const char* at = std::strchr(letters, c);
        out += (at && c != '\0') ? controls[at - letters] : c;
    }
    return out;
}

// Text of `len` bytes in which about `share` of the bytes are ones the
// codec treats specially, the rest letters and high bytes.
std::string textWithSpecials(std::mt19937& rng, size_t len, double share, const std::string& specials) {
    std::bernoulli_distribution special(share);
    std::string s(len, '\0');
    for (char& c : s)
        c = special(rng) ? specials[rng() % specials.size()] : static_cast<char>(rng() % 2 ? 'a' + rng() % 26 : 0x80 + rng() % 128);
    return s;
}

}  // namespace

// Payloads as JSON is written, from none to every byte needing an escape,
// at lengths around the edges of blocks, chunks and groups and long enough
// that the value shrinks by more than a block while it is resolved in place.
TEST(IpcEnvelopeCodec, EscapesDenseOrSparseRoundTripAtEveryLength) {
    std::mt19937 rng(7);
    const std::string specials = std::string("\"\\\b\t\n\f\r\x01\x0b\x0e", 10);
    for (const size_t len : {size_t(15), size_t(16), size_t(17), size_t(33), size_t(63), size_t(64), size_t(65),
                             size_t(79), size_t(80), size_t(81), size_t(127), size_t(128), size_t(129), size_t(300),
                             size_t(4111), size_t(70000)}) {
        for (const double share : {0.0, 0.002, 0.05, 0.2, 0.5, 1.0}) {
            IPCMessage msg;
            msg.type = 4;
            msg.source = textWithSpecials(rng, rng() % 40, share, specials);
            msg.payload = textWithSpecials(rng, len, share, specials);
            msg.timestamp_us = 1700000000000000 + static_cast<int64_t>(len);
            const std::string name = "length " + std::to_string(len) + ", share " + std::to_string(share);

            // Appended to what is there, two bytes for each of the seven
            // escaped ones; the round trips below show they are the right two.
            std::string escaped = "kept";
            ipc::jsonEscape(escaped, msg.payload);
            const auto needy = std::count_if(msg.payload.begin(), msg.payload.end(),
                                             [](char c) { return c != '\0' && std::strchr("\\\"\b\t\n\f\r", c); });
            ASSERT_EQ(escaped.substr(0, 4), "kept") << name;
            ASSERT_EQ(escaped.size(), 4 + msg.payload.size() + size_t(needy)) << name;

            std::string body;
            ipc::appendEnvelope(body, msg);
            IPCMessage byKey;
            ipc::decodeEnvelope(body, byKey);
            EXPECT_EQ(byKey.source, msg.source) << name;
            ASSERT_EQ(byKey.payload, msg.payload) << name;
            EXPECT_EQ(byKey.timestamp_us, msg.timestamp_us) << name;

            const TwoStep twoStep = decodeInTwoSteps(body, 1024);
            ASSERT_TRUE(twoStep.tookHead && twoStep.tookRest) << name;
            ASSERT_EQ(twoStep.msg.payload, msg.payload) << name;
            EXPECT_EQ(twoStep.msg.timestamp_us, msg.timestamp_us) << name;
        }
    }
}

// Text no encoder of ours wrote: backslashes before any byte, runs of them,
// quotes they do or do not escape, one at the very end. The value read is
// the one the rules give, by either decoder.
TEST(IpcEnvelopeCodec, ForeignEscapesReadAsTheRulesSay) {
    std::mt19937 rng(11);
    const std::string specials = "\\\\\\\"bfnrtu/x";
    for (int i = 0; i < 600; ++i) {
        std::string text = textWithSpecials(rng, 1 + rng() % 3000, (i % 4) * 0.15, specials);
        if (i % 5 == 0) text.push_back('\\');
        const std::string head = "{\"type\":1,\"source\":\"s\",\"payload\":\"";
        // Some end with the text: a backslash there is the very last byte.
        const std::string body = head + text + (i % 3 == 0 ? "" : "\",\"timestamp_us\":9}");
        IPCMessage byKey;
        ipc::decodeEnvelope(body, byKey);
        ASSERT_EQ(byKey.payload, valuePlainly(body.substr(head.size()))) << "case " << i;
        expectSameAsByKey(body, 1024, "case " + std::to_string(i));
        if (::testing::Test::HasFailure()) return;
    }
}
