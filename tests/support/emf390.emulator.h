// A GQ EMF-390 on the far end of a pty: answers "<NAME>>" requests from a
// table of replies (missing names are withheld), with an optional delay per
// name or a number of requests left unanswered, and counts the requests by
// name. Tests change replies while it runs.
#pragma once

#include "serial.pty.pair.h"
#include "serial.scripted.peer.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace QELTQuorvel::test {

class Emf390Emulator {
public:
    Emf390Emulator() {
        if (!pty.isReady()) return;
        peer = std::make_unique<ScriptedSerialPeer>(pty.peerPath());
        peer->setFramer(ScriptedSerialPeer::delimiterFramer(">>"));
        peer->setHandler([this](const std::string& request) -> PeerReply {
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::string name = request.size() > 3 && request[0] == '<' ? request.substr(1, request.size() - 3) : request;
            ++m_requests[name];
            auto it = m_replies.find(name);
            if (it == m_replies.end()) return withhold();
            if (auto unanswered = m_unanswered.find(name); unanswered != m_unanswered.end() && unanswered->second > 0) {
                --unanswered->second;
                return withhold();
            }
            const int delay = m_delays.count(name) ? m_delays[name] : 0;
            return replyAfter(delay, it->second);
        });
    }
    // The peer's thread calls the handler, which uses the members below:
    // stop it before they go.
    ~Emf390Emulator() { peer.reset(); }
    bool ready() const { return pty.isReady() && peer && peer->isOpen(); }
    void set(const std::string& name, const std::string& reply, int delayMs = 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[name] = reply;
        m_delays[name] = delayMs;
    }
    // The reply to `name`, keeping its delay.
    void setReply(const std::string& name, const std::string& reply) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies[name] = reply;
    }
    // Every later reply to `name` comes `delayMs` late.
    void delay(const std::string& name, int delayMs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delays[name] = delayMs;
    }
    void remove(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replies.erase(name);
    }
    // The next `times` requests for `name` go unanswered; later ones get its reply.
    void leaveUnanswered(const std::string& name, int times) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unanswered[name] = times;
    }
    // How often `name` was asked for ("GETVER" once per connect).
    size_t requests(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests.count(name) ? m_requests[name] : 0;
    }
    // The usual meter: identification, serial, probes, distinct per-axis values.
    void standardMeter() {
        set("GETVER", "GQ-EMF390 Re2.31\r\n");
        set("GETSERIAL", "EMF390-1234  \r\n");
        set("GETEMF", "EMF = 12.5 mG");
        set("GETEF", "EF = 3.25 V/m");
        set("GETGYRO", std::string("\xFF\xFE\x00\x10\x80\x00\xAA", 7));
        set("GETEMF_X", "EMF = 1.1 mG");
        set("GETEMF_Y", "EMF = 2.2 mG");
        set("GETEMF_Z", "EMF = 3.3 mG");
        set("GETEF_X", "EF = 4.4 V/m");
        set("GETEF_Y", "EF = 5.5 V/m");
        set("GETEF_Z", "EF = 6.6 V/m");
        set("GETMODE", " EMF/EF/RF \r\n");
        set("GETEMFPEAK", " 88.8 mG \r\n");
        set("GETEFPEAK", "120.5 V/m\r\n");
    }

    PtyPair pty;
    std::unique_ptr<ScriptedSerialPeer> peer;

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_replies;
    std::map<std::string, int> m_delays;
    std::map<std::string, int> m_unanswered;
    std::map<std::string, size_t> m_requests;
};

}  // namespace QELTQuorvel::test
