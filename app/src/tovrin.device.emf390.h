// Driver of the GQ EMF-390 field meter: "<NAME>>" text exchanges over the
// device's serial I/O thread, identification and sensor probes at connect,
// and a ten-command poll cycle on that thread producing one EMF390Reading per
// cycle for the reading callback.
#pragma once

#include "tovrin.device.io.worker.h"
#include "tovrin.device.open.failure.h"
#include "tovrin.device.link.health.h"
#include "tovrin.device.reply.h"
#include "tovrin.guarded.call.h"

#include <QByteArray>
#include <QMetaObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QELTQuorvel {

// One poll cycle. The total EMF is always measured (a cycle without it is
// not delivered); every other value is empty when the meter did not give
// it in that cycle (no reply, or a reply that is no measurement), and is
// then not measured: shown as "--" and never taken for a reading.
struct EMF390Reading {
    double emf = 0;                                          // mG
    std::optional<double> emfX, emfY, emfZ;                  // mG
    std::optional<double> ef, efX, efY, efZ;                 // V/m
    std::optional<double> gyroX, gyroY, gyroZ;               // raw signed counts
    std::string mode;                                        // empty when not received
    int64_t timestamp = 0;  // microseconds since the Unix epoch
};

struct EMF390DeviceInfo {
    std::string model;
    std::string firmware;
    std::string serial;
    bool hasEMF = true;
    bool hasEF = true;
    bool hasGyro = true;
};

class EMF390Device {
public:
    using ReadingCallback = std::function<void(const EMF390Reading&)>;

    // Every exchange reads for at most this long; a synchronous caller waits
    // the longest exchange of that read (unlabelledExchangeMaxMs) plus
    // kSyncGraceMs for the device thread to hand the reply over.
    static constexpr uint32_t kReadTimeoutMs = 300;
    static constexpr uint32_t kSyncGraceMs = 500;
    static constexpr uint32_t kSyncWaitMs = unlabelledExchangeMaxMs(kReadTimeoutMs) + kSyncGraceMs;
    static constexpr uint32_t kPortOpenWaitMs = 5000;

    EMF390Device();
    ~EMF390Device();

    // One controlling thread at a time (the GUI thread at start-up, a
    // window's instrument worker for a dialog's reconnect). Blocks up to 5 s
    // for the port and kSyncWaitMs per exchange; a query left unanswered is
    // asked once more only on a line proven quiet (up to kOwedReplyLimitMs
    // more). True when connected (also when it already was).
    bool connect(const std::string& port, uint32_t baudRate);
    // The controlling thread: why the port of the last connect() did not
    // open (kind None when it opened).
    const SerialOpenFailure& lastOpenFailure() const { return m_openFailure; }
    // The controlling thread: why the last connect() failed, in a few words
    // ("no answer to GETVER"); "" after a good one.
    const std::string& lastConnectError() const { return m_connectError; }
    void disconnect();
    void startPolling(uint32_t intervalMs);
    void stopPolling();

    // Any thread; safe while the poll cycle runs. Only the last callable set
    // receives readings; it is called on the device thread.
    void setReadingCallback(ReadingCallback callback);

    // Any thread. Called once, on the device thread, when the port is lost
    // while connected; the driver is then no longer connected or polling.
    void setPortLostCallback(std::function<void(const std::string& port, const std::string& reason)> callback);

    // Any thread. Told, on the device thread, when the meter stops answering
    // the poll with its port open (Silent, after kMissedPollsForSilence
    // polls), when its EMF reply is no measurement and the cycle is dropped
    // (Unreadable, with what was wrong), and with the first reading
    // delivered after either (Live, before that reading's callback). A
    // change told before the callback was set is told to it when it is set.
    void setHealthCallback(LinkHealthCallback callback);
    // Any thread. Told, on the device thread, when the meter's answers start
    // to come after their wait (each such answer is dropped, and a poll
    // cycle that loses one gives up the rest: its values are not measured),
    // naming the command, and when they come in time again. An episode
    // under way when the callback is set is told to it when it is set.
    void setLateRepliesCallback(LateRepliesCallback callback);

    // The thread that connected the meter. "<" + name + ">>"; the reply, or
    // empty on failure. Blocks up to kSyncWaitMs, behind a
    // poll cycle that runs: never for the GUI thread (askInTurn is).
    std::string sendCommand(const std::string& name);
    // Any thread; never blocks. Asks the meter each of `names` ("GETEMFPEAK")
    // on the device thread, in turn with the poll cycle, and calls `done`
    // there with one reply per name, in order ("" for none; after a name
    // that got none, the rest are not asked). False, `done`
    // never called, when the meter is not connected; `done` is not called
    // either when the meter disconnects before its turn comes.
    using RepliesCallback = std::function<void(const std::vector<std::string>& replies)>;
    bool askInTurn(std::vector<std::string> names, RepliesCallback done);
    // One exchange of an already framed command; the timeout argument is not
    // used (reads always end after kReadTimeoutMs). Blocks up to kSyncWaitMs.
    std::string sendSyncCommand(const std::string& framed, uint32_t timeoutMs = kReadTimeoutMs);
    EMF390Reading readSensors();

    // The number in a reply ("EMF = 12.5 mG" → 12.5, "0.85" → 0.85): the text
    // after the first '=' (the whole reply without one) must be wholly a
    // finite number, with "mG" or "V/m" or no unit behind it; 0.0 otherwise
    // ("EF = 12abc" is no reading).
    static double parseReading(const std::string& reply, const std::string& label = {});

    // What the meter can report. Fields are magnitudes, never negative, and
    // stay far below these bounds, where the heads-up display's scales end;
    // a value beyond them (or a negative one) is a broken line, not a field.
    static constexpr double kMaxEmfMg = 2000.0;
    static constexpr double kMaxEfVm = 10000.0;
    // The units the meter's replies give: milligauss for the magnetic field,
    // volts per metre for the electric field.
    static constexpr std::string_view kEmfUnit = "mG";
    static constexpr std::string_view kEfUnit = "V/m";
    enum class ValueStatus { Measured, Missing, Unreadable, OutOfRange };
    // Pure: the measurement in a reply (see parseReading, with only `unit`
    // allowed behind the number) when it lies in 0..maxValue; Missing for an
    // empty reply, Unreadable when the field is not wholly a finite number
    // ("12abc", "12 V/m" for a field in mG), OutOfRange (with the number in
    // *out) beyond the bounds.
    static ValueStatus readValue(const std::string& reply, std::string_view unit, double maxValue, double* out);
    // Pure: what a status other than Measured means, for the log and the
    // console: "no reply", "\"abc\" is no number", "-5 is outside 0 to 2000".
    static std::string valueFault(ValueStatus status, const std::string& reply, double value, double maxValue);
    // A 7-byte gyroscope record: X, Y, Z big-endian signed 16-bit at 0, 2, 4
    // and the marker 0xAA at 6. False (values untouched) for anything else.
    static bool parseGyro(const QByteArray& reply, double* x, double* y, double* z);

    bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
    bool isPolling() const { return m_polling.load(std::memory_order_acquire); }
    EMF390DeviceInfo deviceInfo() const;
    // Any thread: the port and rate of the last connect() (also after it
    // failed or the port was lost).
    std::string portPath() const;
    uint32_t baudRate() const { return m_baudRate.load(std::memory_order_acquire); }
    // Any thread: the interval of the running poll, or of the last one; 0
    // before polling ever started.
    uint32_t pollIntervalMs() const { return m_pollIntervalMs.load(std::memory_order_acquire); }

    EMF390Device(const EMF390Device&) = delete;
    EMF390Device& operator=(const EMF390Device&) = delete;

private:
    void stopIoThread();
    // One exchange; with afterQuietLine, first on a line proven quiet (the
    // reply an earlier exchange owes has come, or is taken for lost).
    std::string exchange(const std::string& framed, bool afterQuietLine);
    void pollCycle(const QByteArray& emfReply);  // device thread
    void onPortLost(const QString& reason);       // device thread
    void onPollAnswering(bool answering);         // device thread

    std::unique_ptr<DeviceIOThread> m_io;  // set and reset under m_ioMutex
    mutable std::mutex m_ioMutex;          // m_io's hand-over; held only briefly
    bool m_ioTakesRequests = false;        // under m_ioMutex: askInTurn may post to m_io
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_polling{false};
    std::atomic<uint32_t> m_baudRate{0};
    std::atomic<uint32_t> m_pollIntervalMs{0};
    DeviceReplySlot m_reply;
    std::mutex m_deviceMutex;
    mutable std::mutex m_infoMutex;
    EMF390DeviceInfo m_info;
    std::mutex m_callbackMutex;
    ReadingCallback m_callback;
    LinkHealthReporter m_health{"emf390"};
    uint32_t m_faultyFields = 0;  // device thread: one bit per axis command
    std::string m_portPath;
    SerialOpenFailure m_openFailure;
    std::string m_connectError;
    QMetaObject::Connection m_pollConnection;
    QMetaObject::Connection m_portLostConnection;
    std::unique_ptr<PortLossNotifier> m_portLoss;
};

}  // namespace QELTQuorvel
