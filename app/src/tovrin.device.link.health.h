// How a connected serial instrument's data is coming in, as its driver sees
// it, and the one reporter every serial driver tells it through.
#pragma once

#include "tovrin.guarded.call.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace QELTQuorvel {

// Live: answering with readable data. Silent: the port is open but polls go
// unanswered, or the stream has stopped. Unreadable: it answers, but with
// data that cannot be a measurement (the reply is refused, not delivered).
enum class LinkHealth { Live, Silent, Unreadable };

// Called at each change of health only, never twice in a row with the same
// state; `detail` says what went wrong in the driver's words ("" for Live).
// `refused` is, for Live right after Unreadable, how many sweeps or readings
// that episode refused; 0 otherwise. It must not block, and must not call
// back into the driver.
using LinkHealthCallback = std::function<void(LinkHealth health, const std::string& detail, uint64_t refused)>;

// Called when an episode of late replies begins (late true; `detail` names
// the command whose answer came late) and when it ends (late false; `detail`
// says how many late answers it dropped). Each change once; the same rules
// as a LinkHealthCallback.
using LateRepliesCallback = std::function<void(bool late, const std::string& detail)>;

// A driver's health as it tells it: the receiver, the state last told and
// the refusals of the unreadable episode under way. The rule "each change
// once, whoever listens" lives here, so the drivers cannot drift apart.
// Any thread; reports from the device or reader thread and setCallback from
// the GUI thread may cross. The callback runs under the reporter's lock (so
// that changes arrive in order), inside a CallbackGuard.
class LinkHealthReporter {
public:
    // module: the log module of a failing callback's line.
    explicit LinkHealthReporter(std::string module) : m_guard(std::move(module)) {}

    // Any thread. The one receiver. A state that changed before it was set
    // (a stream unreadable from its first frame, at start-up) is told to it
    // at once, on the caller's thread.
    void setCallback(LinkHealthCallback callback);

    // Any thread. Data came in and was delivered. Returns the refusals the
    // unreadable episode it ends counted (0 when none was under way).
    uint64_t live();
    // Any thread. The instrument stopped answering.
    void silent(const std::string& detail);
    // Any thread. One sweep or reading refused for `detail`. True for the
    // first of an episode, which is reported as Unreadable (the driver logs
    // its WARN then and only DEBUG for the rest).
    bool refuse(const std::string& detail);

    // Any thread. The receiver of late-reply episodes; one under way when
    // it is set is told to it at once, on the caller's thread.
    void setLateCallback(LateRepliesCallback callback);
    // Any thread. An episode of late replies begins, or ends. Late replies
    // are apart from the health: readings still come, with what a late
    // answer carried left unmeasured.
    void repliesLate(const std::string& detail);
    void repliesInTime(const std::string& detail);
    // What the episode under way began with; "" when replies come in time.
    std::string lateDetail() const;

    // Any thread. A new connection: Live, in time, nothing counted; tells
    // nothing (whoever listens forgets the old connection's state itself).
    void reset();

    LinkHealth state() const;
    // Refusals of the unreadable episode under way.
    uint64_t refusedInEpisode() const;

private:
    void changeLocked(LinkHealth now, const std::string& detail, uint64_t refused);

    mutable std::mutex m_mutex;
    LinkHealthCallback m_callback;
    LinkHealth m_state = LinkHealth::Live;
    std::string m_detail;
    LinkHealth m_told = LinkHealth::Live;  // the state the receiver knows
    uint64_t m_refused = 0;
    LateRepliesCallback m_lateCallback;
    bool m_late = false;
    bool m_lateTold = false;  // the episode state the late receiver knows
    std::string m_lateDetail;
    CallbackGuard m_guard;
};

}  // namespace QELTQuorvel
