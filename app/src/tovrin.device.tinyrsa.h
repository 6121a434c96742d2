// Driver of the tinySA and tinySA Ultra spectrum analysers over their USB
// serial text shell (every command a line ended by "\r\n"). It owns one
// DeviceIOThread; sweeps are polled with "data 0" and parsed on that thread.
#pragma once

#include "tovrin.device.open.failure.h"
#include "tovrin.device.link.health.h"
#include "tovrin.device.types.h"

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

class DeviceIOThread;

class TinyRSADevice {
public:
    using SweepCallback = std::function<void(const SweepData&)>;

    // Largest point count the driver asks for, on both models.
    static constexpr uint32_t kMaxSweepPoints = 450;

    TinyRSADevice();
    // Stops the sweep and disconnects (may block up to about 5 s).
    ~TinyRSADevice();

    // Caller's thread (not the device thread). Blocks up to about 10 s: the
    // port open (5 s) and three commands. True when connected, also when it
    // already was; false, with the thread ended, when the port does not open
    // or the device does not answer "version".
    bool connect(const std::string& port, uint32_t baudRate);
    // Caller's thread: why the port of the last connect() did not open
    // (kind None when it opened).
    const SerialOpenFailure& lastOpenFailure() const { return m_openFailure; }
    // Caller's thread; blocks up to about 5 s. Does nothing when never connected.
    void disconnect();

    // Caller's thread; blocks up to timeoutMs + 500 ms. Sends command as is
    // and returns the reply read for it (echo and prompt included), or ""
    // on the deadline or without a running I/O thread. Only the reply to this
    // very request is taken: a late answer to an earlier one is dropped.
    // Takes no lock: not to be called while another thread connects or
    // disconnects the driver.
    std::string sendSyncCommand(const std::string& command, uint32_t timeoutMs);
    // As above under the device lock, with "\r\n" appended and 1500 ms; ""
    // when not connected.
    std::string sendRawCommand(const std::string& command);

    // Any thread. The one receiver of sweeps; called on the device thread.
    // It must not block on the thread that stops the sweep.
    void setSweepCallback(SweepCallback callback);

    // Any thread. Told, on the device thread, when the analyser stops
    // answering the sweep polls with its port open (Silent, after
    // kMissedPollsForSilence polls), answers with sweeps that are refused,
    // echo or not (Unreadable, with what was wrong), or with bytes that make
    // no whole reply for kMissedPollsForSilence polls in a row (Unreadable),
    // and at the first sweep delivered after either (Live, before that
    // sweep's callback). A late reply to a command that gave up (its echo
    // opens it) is dropped as such, and the end of a reply an earlier read
    // cut is dropped too: neither is the analyser's fault. A change told
    // before the callback was set is told to it when it is set.
    void setHealthCallback(LinkHealthCallback callback);

    // Any thread. Called once, on the device thread, when the port is lost
    // while connected (the driver is then no longer connected).
    void setPortLostCallback(std::function<void(const std::string& port, const std::string& reason)> callback);

    // Caller's thread; returns at once. Polls "data 0" every intervalMs
    // (without one: at sweepIntervalMs()). A reply whose level count is not
    // the configured point count is dropped, with a WARN naming both counts
    // for the first of a run of such replies (DEBUG for the others, and an
    // INFO with their count when sweeps are readable again).
    static constexpr uint32_t kDefaultSweepIntervalMs = 500;
    void startContinuousSweep(std::optional<uint32_t> intervalMs = std::nullopt);
    // Caller's thread; returns at once. A running sweep polls at the new
    // interval from now on; a stopped one starts at it next time.
    void setSweepInterval(uint32_t intervalMs);
    // Caller's thread. When it returns, no sweep callback runs any more: a
    // callback already running is waited for (up to 5 s; not when called
    // from the callback itself).
    void stopContinuousSweep();

    // Caller's thread; each blocks up to 2 s while the device answers.
    // Range and points are sent as "sweep START STOP POINTS" and stored only
    // once the device answered, so sweeps are always labelled with the range
    // the device sweeps. setSweepRange is true only when the device took the
    // range; a range outside the model's limits, no connection or no answer
    // is false (and logged).
    // The other setters are true only when the device took exactly the value
    // asked for: false when it was clamped (the clamped value is still
    // sent), not sent, unanswered, or answered with more than the echo and
    // the prompt (the shell's way of refusing). A refused value is not stored.
    bool setSweepRange(double startHz, double stopHz);
    bool setSweepPoints(uint32_t points);
    // Caller's thread; sends nothing. Takes the sweep the analyser reported
    // for "sweep" (the user may have changed it on the analyser's screen),
    // so that later sweeps are labelled with it and the setters above send
    // it on with what they change. A point count above kMaxSweepPoints is
    // kept as the analyser runs it. False, changing nothing, when stop is not
    // above start, a bound is not finite or points is 0.
    bool takeLiveSweep(double startHz, double stopHz, uint32_t points);
    // Sent in whole kHz, 3..600 (3..850 on an Ultra): "rbw 200"; <= 0 sends "rbw auto".
    bool setRBW(double rbwHz);
    bool setAttenuation(double attenuationDb);  // 0..31 dB
    bool setMode(bool highInput);               // "mode high input" / "mode low input"

    // Any thread.
    bool isConnected() const;
    bool isSweeping() const;
    bool isUltra() const;
    DeviceInfo getDeviceInfo() const;
    double sweepStartHz() const;
    double sweepStopHz() const;
    uint32_t sweepPoints() const;
    double rbwHz() const;
    double attenuationDb() const;
    bool isHighInput() const;
    // The poll interval of the running continuous sweep, or the one the next
    // start takes (kDefaultSweepIntervalMs before any).
    uint32_t sweepIntervalMs() const;

    // Pure: 1 (tinySA Ultra) when the version reply names "tinysa4" or
    // "ultra" in any letter case, else 0 (tinySA).
    static uint8_t modelFromVersion(std::string_view versionReply);
    // Pure: true when a reply holds nothing beyond the echoed command line
    // and the shell prompt "ch>" (white space aside); false when empty.
    static bool isPlainAcknowledgement(std::string_view reply);
    // Pure: the instrument's own lines of a reply to `command`, joined by
    // "\r\n": the echo of the command and the shell prompt "ch>" (also
    // where it starts a line) are taken out, with blank lines and each
    // line's surrounding white space.
    static std::string instrumentLines(std::string_view reply, std::string_view command);
    // Pure: the replies in what one read returned, each up to (without) a
    // shell prompt "ch>", plus what follows the last prompt when not empty.
    // A stalled device answers queued polls back to back, one read holding
    // several replies. The views point into bytes.
    static std::vector<std::string_view> splitAtPrompt(std::string_view bytes);
    // The levels the shell can print, in dBm with the user's level offset
    // applied. The analyser's noise floor stays above -170 dBm even with its
    // narrowest filter, and its input takes at most +30 dBm; the margins
    // leave room for any offset set for an external attenuator or amplifier.
    // Beyond them a number is no measurement (1e308, -9.9e+99) but a fault
    // of the unit or the line.
    static constexpr double kMinLevelDbm = -200.0;
    static constexpr double kMaxLevelDbm = 100.0;
    // What a "data" reply held besides its levels.
    struct ReplyFaults {
        bool echo = false;              // the poll's echo was there: an answer to it
        uint32_t unreadableLines = 0;   // neither echo, prompt nor a finite number
        std::string firstUnreadable;    // the first such line, as received
        uint32_t outOfRange = 0;        // finite numbers outside the levels above
        double firstOutOfRange = 0;
    };
    // Pure: appends every level line of a "data" reply to sweep.powersDbm
    // and fills numPoints, peak and noise floor, using sweep.startFreqHz and
    // sweep.stopFreqHz. Echo, prompt, garbage, non-finite lines and levels
    // outside kMinLevelDbm..kMaxLevelDbm are skipped, and counted in
    // `faults` when given.
    static void parseSweepReply(std::string_view reply, SweepData& sweep, ReplyFaults* faults = nullptr);
    // Pure: why a parsed reply cannot be taken as a sweep of `points`
    // levels, in words for the console ("level 1e+308 dBm is outside -200 to
    // 100 dBm", "\"12abc\" is not a level", "289 levels for 290 points"); ""
    // when it can. A level out of range or a line that is no level refuses
    // the sweep even when the count matches.
    static std::string sweepFault(const SweepData& sweep, const ReplyFaults& faults, uint32_t points);

    TinyRSADevice(const TinyRSADevice&) = delete;
    TinyRSADevice& operator=(const TinyRSADevice&) = delete;

    struct Shared;  // state the device thread touches; outlives a stuck thread

private:
    bool sendSweepCommand(double startHz, double stopHz, uint32_t points);
    // Under the device lock: sends one setting line and says whether the
    // shell took it (see isPlainAcknowledgement); logs a refusal.
    bool sendSetting(const std::string& command);
    void endIoThread();

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<DeviceIOThread> m_io;
    mutable std::mutex m_deviceMutex;  // held across whole device exchanges
    mutable std::mutex m_infoMutex;    // identity and model
    DeviceInfo m_info;
    uint8_t m_model = 255;
    std::string m_portPath;
    SerialOpenFailure m_openFailure;
    double m_attenuationDb = 0.0;
    std::atomic<bool> m_highInput{false};
    std::atomic<uint32_t> m_sweepIntervalMs{kDefaultSweepIntervalMs};
};

}  // namespace QELTQuorvel
