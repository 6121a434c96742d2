// The companion's link client under a flood from the main program: whatever
// kind of message arrives, and however fast, what the receive thread has for
// the window waits in at most one queued call per bound (the newest link
// state, the console feed), and the status label is told only of changes.
#include "ravlix.ipc.client.h"

#include "event.counter.h"
#include "quorvel.ipc.bridge.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using namespace QELTQuorvel;

namespace {

IPCMessage message(uint8_t type, std::string payload = {}) {
    IPCMessage m;
    m.type = type;
    m.source = "quorveltovrin";
    m.payload = std::move(payload);
    return m;
}

}  // namespace

// One heartbeat or shutdown notice used to queue one call to the window
// each: a peer sending them as fast as the socket takes them grew the
// companion by gigabytes and held its window and its exit for tens of
// seconds. Every kind is flooded from another thread while the window's
// thread is busy; then the window takes what waits.
TEST(RavlixIpcClient, AFloodOfAnyKindWaitsForTheWindowInBoundedCalls) {
    constexpr size_t kFlood = 20000;
    const struct {
        const char* name;
        std::vector<uint8_t> types;  // sent in turn
        const char* shownStatus;     // the label's text after the flood, or null: none told
    } kCases[] = {
        {"heartbeats-queued-one-call-each", {0}, RavlixIpcClient::kConnectedText},
        {"shutdown-notices-queued-one-call-each", {7}, RavlixIpcClient::kPeerDisconnectedText},
        {"alternating-states-queued-one-call-each", {0, 7}, RavlixIpcClient::kPeerDisconnectedText},
        {"spectrum-alerts", {1}, nullptr},
        {"correlation-responses", {4}, nullptr},
        {"types-the-companion-does-not-handle", {2, 3, 5, 6, 8, 255}, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        RavlixIpcClient client(nullptr);
        test::EventCounter queuedCalls(&client, QEvent::MetaCall);
        std::vector<QString> told;
        QObject::connect(&client, &RavlixIpcClient::statusChanged, &client,
                         [&told](const QString& text, const QString&) { told.push_back(text); });
        std::thread peer([&] {
            for (size_t i = 0; i < kFlood; ++i) {
                const uint8_t type = c.types[i % c.types.size()];
                client.handleMessage(message(type, type == 1 ? R"({"frequency_hz":915})" : "{}"));
            }
        });
        peer.join();
        QCoreApplication::processEvents();
        // One call for the newest state and one for the console's lines.
        EXPECT_LE(queuedCalls.count(), 2);
        if (c.shownStatus) {
            ASSERT_EQ(told.size(), 1u) << "a state that repeats is told once";
            EXPECT_EQ(told.back(), QString::fromLatin1(c.shownStatus));
        } else {
            EXPECT_TRUE(told.empty());
        }
    }
}

// A state that is already shown is not told again; a change is, from the
// receive thread as from the window's own.
TEST(RavlixIpcClient, TheLabelIsToldOfChangesOnly) {
    RavlixIpcClient client(nullptr);
    std::vector<QString> told;
    QObject::connect(&client, &RavlixIpcClient::statusChanged, &client,
                     [&told](const QString& text, const QString&) { told.push_back(text); });
    client.handleMessage(message(0));  // on the window's thread: at once
    client.handleMessage(message(0));
    ASSERT_EQ(told.size(), 1u);
    std::thread([&] { client.handleMessage(message(0)); }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1u);
    std::thread([&] {
        client.handleMessage(message(7));
        client.handleMessage(message(0));
    }).join();
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1u) << "the newest state is the one already shown";
    std::thread([&] { client.handleMessage(message(7)); }).join();
    QCoreApplication::processEvents();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told.back(), QString::fromLatin1(RavlixIpcClient::kPeerDisconnectedText));
}
