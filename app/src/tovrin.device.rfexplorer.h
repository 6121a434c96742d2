// Driver of the RF Explorer handheld spectrum analyser over its USB serial
// line (500000 baud). Commands and the configuration exchange go through the
// device's DeviceIOThread; the continuous "$S" sweep stream is read by a
// reader thread that takes the line over from the worker while it streams,
// writes the driver's commands itself meanwhile, and hands the line back
// when it ends. The reader passes on about one sweep per sweep interval
// (SweepPacer) and refuses frames whose length contradicts the analyser's
// configuration.
#pragma once

#include "tovrin.device.open.failure.h"
#include "tovrin.device.link.health.h"
#include "tovrin.device.rfexplorer.confirm.h"
#include "tovrin.device.rfexplorer.frames.h"
#include "tovrin.device.rfexplorer.pacing.h"
#include "tovrin.device.types.h"
#include "tovrin.guarded.call.h"

#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel {

class DeviceIOThread;

class RFExplorerDevice {
public:
    using SweepCallback = std::function<void(const SweepData&)>;

    // The instrument's own rate, and the one connect() takes by default.
    static constexpr uint32_t kBaudRate = 500000;

    RFExplorerDevice();
    // Stops the stream and disconnects; blocks up to about 6 s.
    ~RFExplorerDevice();

    // One controlling thread at a time (the GUI thread at start-up, a
    // window's instrument worker for a dialog's reconnect; the calls below
    // marked "GUI thread" likewise). Blocks up to about 5 s for the port, 1.5 s for the boot
    // data and about 4.5 s for the configuration. True when connected (also
    // when it already was); false, with the I/O thread ended and
    // lastConnectError() saying why, when the port does not open or nothing
    // on it sends an RF Explorer's configuration (another device, or the
    // analyser at another baud rate, whose bytes read as noise).
    // The command path and the stream reader both open the line at baudRate.
    bool connect(const std::string& port, uint32_t baudRate = kBaudRate);
    // The controlling thread: why the last connect() failed ("" after a good one), and
    // why its port did not open (kind None when it opened).
    const std::string& lastConnectError() const { return m_connectError; }
    const SerialOpenFailure& lastOpenFailure() const { return m_openFailure; }
    // GUI thread. Ends the stream and the I/O thread. With hold on
    // disconnect (the default) the analyser is put on hold first ("CH",
    // then "CS", which powers it off); without it nothing is sent and the
    // analyser goes on sweeping on its own. For the program's shutdown.
    void disconnect();
    // GUI thread. As disconnect(), but never sends "CS": the analyser stays
    // powered for a connect() that follows (a new port or baud rate).
    void disconnectForReconnect();
    // Any thread. Whether disconnect() (and the destructor) hold the analyser.
    void setHoldOnDisconnect(bool hold) { m_holdOnDisconnect.store(hold, std::memory_order_release); }
    bool holdOnDisconnect() const { return m_holdOnDisconnect.load(std::memory_order_acquire); }

    // GUI thread. Frames and sends a command ("CD", "CH", ...); the reply is
    // dropped. While streaming the reader writes it. Blocks up to about 1 s.
    // A command that could not be written is logged as an error.
    void sendCommand(const std::string& command);
    // GUI thread. Sends raw bytes (only reads when empty) on the I/O thread and
    // returns the reply, or "" on the deadline (timeoutMs + 500 ms) or without
    // a running I/O thread. While streaming the reader writes the bytes and
    // the reply is "" (the answer is part of the stream).
    std::string sendSyncBytes(const std::string& bytes, uint32_t timeoutMs);

    // Any thread. The one receiver of sweeps, called on the reader thread.
    // It may be replaced while streaming. An exception it throws is caught
    // and logged; the stream goes on.
    void setSweepCallback(SweepCallback callback);

    // A stream that brings no sweep frame for this many of its own frame
    // intervals (the last gap seen between two frames), and for at least
    // kMinStreamSilenceMs, has stopped: a frozen analyser or a stalled hub.
    // The floor covers a slow wide sweep and the first frame of a run.
    static constexpr uint32_t kMissedFramesForSilence = 3;
    static constexpr uint32_t kMinStreamSilenceMs = 2000;
    // Any thread. Told, on the reader thread, when the stream stops while
    // streaming with the port open (Silent, with how long it has been),
    // when its frames are refused for a point count the configuration does
    // not give (Unreadable), and with the first frame taken after either
    // (Live, before that frame's sweep goes to the sweep callback). Only
    // changes are told, across stream runs; a change told before the
    // callback was set is told to it when it is set. connect() starts Live.
    void setHealthCallback(LinkHealthCallback callback);

    // Any thread. Called once, on the thread that saw it (the stream reader
    // or the device thread), when the port is lost while connected; the
    // driver is then no longer connected and the stream has ended.
    void setPortLostCallback(std::function<void(const std::string& port, const std::string& reason)> callback);

    // GUI thread. Sends "CD" and returns once the stream reader holds the
    // line or could not open it (blocks up to about 4 s), so that commands
    // sent after it reach the analyser. intervalMs is unused: the analyser
    // streams at its own pace (see setSweepIntervalMs).
    void startContinuousSweep(uint32_t intervalMs = 0);
    // Any thread; takes effect with the next frame. The reader passes about
    // one sweep per intervalMs to the callback (SweepPacer: an early sweep
    // waits for its slot rather than being dropped) and counts the sweeps it
    // passed over in sweepsSkipped(); 0 passes every sweep.
    void setSweepIntervalMs(uint32_t intervalMs) { m_sweepIntervalMs.store(intervalMs, std::memory_order_release); }
    uint32_t sweepIntervalMs() const { return m_sweepIntervalMs.load(std::memory_order_acquire); }
    // Any thread; blocks up to about 1 s. When it returns no sweep callback
    // runs any more (unless called from the callback itself), then "CH" is sent.
    void stopContinuousSweep();

    // GUI thread. Checks a new range and sends the range command; false,
    // with nothing sent, when a check fails or the command could not be
    // written (logged). The range in force (sweepSettings(), the frequencies
    // of every sweep) stays the one the analyser last reported until its
    // configuration report shows another: a frozen analyser, or one that
    // clamps the range, goes on sweeping what it reports.
    bool setSweepRange(double startHz, double stopHz);
    // Any thread. Blocks until the analyser's configuration report shows the
    // range setSweepRange last sent, or at most `wait`; says what the
    // reports since the command showed.
    RfeRangeConfirmation::Result awaitRangeReport(std::chrono::milliseconds wait);
    // Any thread. Told, on the thread that read it (the stream reader or the
    // device thread), of a configuration report on the range last sent that
    // came after awaitRangeReport() had given up on it: Shown, or Other with
    // the range the analyser reports instead. Once per range sent. An
    // exception it throws is caught and logged.
    using LateRangeCallback = std::function<void(const RfeRangeConfirmation::Result&)>;
    void setLateRangeCallback(LateRangeCallback callback);
    // Any thread. How long the analyser's stream may bring nothing before it
    // is said stopped (kMissedFramesForSilence frame intervals, at least
    // kMinStreamSilenceMs): the wait for its report on a range.
    std::chrono::milliseconds rangeReportWait() const;
    // GUI thread. Stores the point count asked for (requestedPoints). The
    // analyser sets its own count, and the count in force is the one it
    // reports.
    void setSweepPoints(uint32_t points);

    // Any thread. Update configuration and model from a reply frame ("#C2-F:",
    // "#C0" or "#C2-M:" line); false, logged and changing nothing, for a frame
    // that is too short or lacks its marker.
    bool parseConfigFrame(const std::vector<uint8_t>& frame);
    bool parseModelFrame(const std::vector<uint8_t>& frame);

    static std::string modelToString(RFExplorerModel model) { return rfeModelText(model); }

    // Any thread.
    bool isConnected() const { return m_connected.load(std::memory_order_acquire); }
    bool isSweeping() const { return m_sweeping.load(std::memory_order_acquire); }
    DeviceInfo getDeviceInfo() const;
    RFExplorerModel model() const;
    // Any thread: the port of the last connect() (also after it failed or
    // the port was lost).
    std::string portPath() const;
    // Any thread: the rate of the last connect().
    uint32_t baudRate() const { return m_baudRate.load(std::memory_order_acquire); }

    // What the analyser runs with, as its configuration reports last said
    // (at connect() and after each range command), and the point count last
    // asked for (the count in force until setSweepPoints is called).
    struct SweepSettings {
        double startHz, stopHz, stepHz;
        uint32_t points;
        double topDbm, bottomDbm;
        double minHz, maxHz, maxSpanHz;
        uint32_t requestedPoints;
    };
    SweepSettings sweepSettings() const;

    // Any thread; counters of the last or current stream run.
    uint64_t sweepsDelivered() const { return m_sweepsDelivered.load(std::memory_order_relaxed); }
    uint64_t framesRejected() const { return m_framesRejected.load(std::memory_order_relaxed); }
    uint64_t sweepsSkipped() const { return m_sweepsSkipped.load(std::memory_order_relaxed); }
    // Frames refused because their point count is not the one the
    // analyser's configuration gives.
    uint64_t sweepsRefused() const { return m_sweepsRefused.load(std::memory_order_relaxed); }
    uint64_t callbackFailures() const { return m_callbackReports.total(); }

    RFExplorerDevice(const RFExplorerDevice&) = delete;
    RFExplorerDevice& operator=(const RFExplorerDevice&) = delete;

    struct Shared;  // reply slot and reader line; outlives a stuck device thread

private:
    // What a command waits for once written: the analyser's answer, or
    // nothing (hold and power off are not answered).
    enum class Answer : uint8_t { Awaited, None };
    std::optional<std::string> exchange(const std::string& bytes, uint32_t timeoutMs, Answer answer = Answer::Awaited);
    bool writeFrame(const std::string& frame, Answer answer = Answer::Awaited);
    void sendFrame(const std::string& command, Answer answer);
    void readerMain();
    void deliverSweep(const uint8_t* samples, size_t count);
    void releaseHeldSweep();
    void passSweep(const SweepData& sweep);
    std::shared_ptr<const SweepCallback> currentCallback();
    void noteFrame();           // reader thread: a sweep frame arrived
    void checkStreamSilence();  // reader thread: the stream stopped?
    void applyTextLine(std::string_view line);
    void tellLateRange(const RfeRangeConfirmation::Result& late);  // reader or device thread
    void joinReader();
    void endStream(bool hold);
    void onPortLost(const std::string& reason);  // reader or device thread
    void logBootData(const std::string& boot);
    // Scans reply from pos for model and configuration lines, advancing pos
    // past what is complete; true once a configuration was taken.
    bool takeConfigurationLines(const std::string& reply, size_t& pos);
    void release(bool powerOff);
    void takeConfiguredIdentity(const std::string& port);

    class ReaderSink;
    friend class ReaderSink;

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<DeviceIOThread> m_io;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_sweeping{false};
    std::mutex m_deviceMutex;  // connect, disconnect, commands, range command

    // Identity and sweep settings; the reader reads them for every sweep.
    mutable std::mutex m_stateMutex;
    DeviceInfo m_info;
    RFExplorerModel m_model = RFExplorerModel::None;
    double m_minFreqHz = 15000000.0;
    double m_maxFreqHz = 2700000000.0;
    double m_maxSpanHz = 600000000.0;
    double m_startFreqHz = 15000000.0;
    double m_stopFreqHz = 2700000000.0;
    double m_stepHz = 0.0;
    uint32_t m_points = 112;
    uint32_t m_configuredPoints = 0;  // as the analyser's configuration says; 0: not known
    uint32_t m_requestedPoints = 0;   // setSweepPoints' count; 0: none asked since connect()
    double m_topDbm = 0.0;
    double m_bottomDbm = -120.0;

    std::mutex m_callbackMutex;
    std::shared_ptr<const SweepCallback> m_callback;
    std::shared_ptr<const LateRangeCallback> m_lateRangeCallback;  // under m_callbackMutex
    // Reader thread (reset by connect while no reader runs): when the last
    // frame came, the gap before it, and whether the stream was said stopped.
    std::chrono::steady_clock::time_point m_lastFrameAt;
    std::chrono::steady_clock::duration m_frameGap{};
    std::atomic<int64_t> m_frameGapMs{0};  // m_frameGap, for any thread
    RfeRangeConfirmation m_rangeReport;
    bool m_streamSilent = false;
    LinkHealthReporter m_health{"rfexplorer"};

    std::mutex m_readerMutex;  // the reader handle
    std::thread m_reader;
    std::string m_portPath;  // written under m_stateMutex
    std::atomic<uint32_t> m_baudRate{kBaudRate};
    std::string m_connectError;
    SerialOpenFailure m_openFailure;
    std::atomic<uint32_t> m_sweepIntervalMs{0};
    std::atomic<bool> m_holdOnDisconnect{true};
    // Reader thread only: the pacing and the sweep waiting for its slot.
    SweepPacer m_pacer;
    std::optional<SweepData> m_heldSweep;
    QMetaObject::Connection m_portLostConnection;  // worker's portLost to onPortLost

    std::atomic<uint64_t> m_sweepsDelivered{0};
    std::atomic<uint64_t> m_framesRejected{0};
    std::atomic<uint64_t> m_sweepsSkipped{0};
    std::atomic<uint64_t> m_sweepsRefused{0};
    // Sweep callback failures; a callback that keeps throwing is reported at
    // most once a second.
    ReportLimiter m_callbackReports{std::chrono::seconds(1)};
};

}  // namespace QELTQuorvel
