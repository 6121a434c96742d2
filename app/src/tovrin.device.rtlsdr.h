// One RTL-SDR dongle: identity and tuner limits, tuning, gain, owner modes
// shared by the SDR features, stepped power scans, the streaming thread that
// feeds the IQ callback and the demodulators, and the 48 kHz audio output.
#pragma once

#include "tovrin.audio.output.h"
#include "tovrin.audio.ring.h"
#include "tovrin.device.rtlsdr.api.h"
#include "tovrin.device.rtlsdr.demod.h"
#include "tovrin.device.types.h"
#include "tovrin.guarded.call.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QELTQuorvel {

// One block of raw samples: interleaved unsigned I, Q bytes of one read.
struct IQSamples {
    std::vector<uint8_t> data;  // at most kMaxStreamBlockBytes
    uint32_t sampleRate = 0;    // samples/s when the block was delivered
    double centerFreqHz = 0;
    // The block's first sample, counted from the stream's start on the
    // monotonic clock (sampleClockNowUs): consecutive blocks of one stream
    // continue each other exactly, and a step of the wall clock never moves
    // it. Use it to order, join, pair or age what the samples carry.
    int64_t sampleClockUs = 0;
    // The same sample's time as the wall clock read it (microseconds since
    // the Unix epoch): for times shown to people only, as it steps when the
    // wall clock is set.
    int64_t timestamp = 0;
};

// The feature that owns the dongle.
enum class SDRDeviceMode : uint8_t { Idle = 0, AMFMRadio = 1, SDRTuner = 2, DVBTScan = 3, DVBTView = 4, ADSBTracking = 5 };
// "Idle", "AM/FM Radio", "SDR Tuner", "DVB-T Scan", "DVB-T View", "ADS-B Tracking", else "Unknown".
const char* sdrDeviceModeName(SDRDeviceMode mode);

struct RTLSDRDeviceInfo {
    std::string manufacturer, product, serial;
    uint8_t tunerType = 0;  // 0 E4000, 1 FC0012, 2 FC0013, 4 R820T, 5 R828D, 255 other
    std::string tunerName;
    double minFreqHz = 0, maxFreqHz = 0;
    double gapStartHz = 0, gapEndHz = 0;  // a band the tuner cannot receive, ends included
    bool hasGap = false;
    uint32_t maxSampleRate = 0;
    std::vector<double> gains;  // dB, in librtlsdr's order
    uint32_t index = 0;
};

// Fills tuner type, name, range and gap from librtlsdr's tuner code.
void applyTunerLimits(int librtlsdrTunerType, RTLSDRDeviceInfo& info);
// Whether setFrequency accepts hz on this tuner (range and gap, ends included).
bool tunerAccepts(const RTLSDRDeviceInfo& info, double hz);

inline constexpr uint32_t kMaxStreamBlockBytes = 262144;

// One raw read of captureAt, at the power scan's rate and read size.
struct IQCapture {
    double centerHz = 0;
    uint32_t sampleRate = 0;
    double powerDbm = -120.0;  // the read's power as a power-scan step gives it
    std::vector<uint8_t> iq;   // interleaved I, Q bytes; empty when tune or read failed twice
    // The manual gain the capture was taken at, tenths of a dB; empty under
    // automatic gain, whose level follows what the tuner hears.
    std::optional<int> manualGainTenthsDb;
};

// The gain a television power scan holds at every step: a middle gain of
// the usual tuners (the R820T's 29.7 dB step), at which a strong multiplex
// stays clear of the converter's full scale and the tuner's own noise still
// stands above the 8-bit floor. Each dongle uses its own step nearest to it.
inline constexpr double kScanGainDb = 29.7;

// What the dongle is doing now, for the device readouts.
struct RTLSDRActivity {
    std::string holder;   // the feature that holds or uses the dongle; empty when none
    double frequencyHz;   // where it listens: the channel a scan reads, else the tuned centre
    const char* state;    // "scanning", "streaming" or "idle"
    // Why the stream has just ended by itself (its reads failed: the dongle
    // pulled out, a USB error), in lastError()'s words. Told once, with the
    // change it causes; empty in every other report.
    std::string streamEnded = {};
};

// Control calls (connect .. performPowerScan, the streaming and audio start
// and stop calls) take one device lock, so they never overlap: the GUI
// thread and a scan's worker may both call them. They block on USB;
// stopStreaming also waits for the read under way (at most one block, about
// 100 ms). The streaming thread never takes the device lock. Setters of
// demodulation, squelch, volume and callbacks, and the getters of the
// connected and streaming flags, tuning, demodulation, squelch, volume and
// owner mode may be called from any thread; the other getters belong to the
// thread that makes the control calls.
//
// The rule for callbacks: the IQ and audio callbacks run on the streaming
// thread and must make no control call. stopStreaming holds the device lock
// while it waits for that thread, so such a call would wait for itself.
// Every control call made on the streaming thread is refused instead: it
// does nothing, returns false (or an empty result) and logs a warning that
// names the call, at most once every few seconds. The one exception is
// stopStreaming, which from a callback only asks the thread to end. A
// callback that wants the dongle retuned posts the request to another
// thread.
class RTLSDRDevice {
public:
    using IQCallback = std::function<void(const IQSamples&)>;
    using AudioCallback = std::function<void(const std::vector<float>&, uint32_t rateHz)>;
    // Told that another feature took the dongle; the argument names it.
    using TakenCallback = std::function<void(const std::string& takenBy)>;
    // Told what the dongle does once that changed (activity()).
    using ActivityCallback = std::function<void(const RTLSDRActivity&)>;
    // Told, on the streaming thread, that the stream ended by itself: its
    // reads failed. reason is lastError()'s text. It must only post.
    using StreamEndCallback = std::function<void(const std::string& reason)>;

    // api: the dongle library (the process's choice when null). audio: the
    // output that plays the ring (the process's choice when null).
    explicit RTLSDRDevice(std::shared_ptr<IRtlSdrApi> api = nullptr, std::shared_ptr<IAudioOutput> audio = nullptr);
    ~RTLSDRDevice();
    RTLSDRDevice(const RTLSDRDevice&) = delete;
    RTLSDRDevice& operator=(const RTLSDRDevice&) = delete;

    static std::vector<RTLSDRDeviceInfo> enumerateDevices();
    static std::vector<RTLSDRDeviceInfo> enumerateDevices(IRtlSdrApi& api);

    // True when open (also when it already was); false, logged, when the
    // dongle cannot be opened; lastOpenResult() then holds librtlsdr's code.
    bool connect(uint32_t index);
    // What the last open attempt returned (0 after a good one, and also when
    // librtlsdr failed without a code: see rtlSdrOpenAdvice()).
    int lastOpenResult() const { return m_openResult.load(); }
    void disconnect();
    bool isConnected() const { return m_connected.load(); }

    // False (and a warning) when out of the tuner's range or in its gap, or
    // when the dongle refuses; false without a message when nothing is open.
    bool setFrequency(double hz);
    // A rate the RTL2832 refuses is first moved to the nearest accepted one
    // (with a warning); false when the dongle refuses or nothing is open.
    bool setSampleRate(uint32_t rateSps);
    // Manual gain mode, then the gain in tenths of a dB (truncated). When the
    // tuner refuses either: false with a warning, and the dongle and what the
    // driver reports (manualGain, gainDb) keep the gain and mode they had.
    bool setGain(double db);
    // 0 automatic, 1 manual, straight to the dongle; the stored gain stays.
    bool setTunerGainMode(int manual);
    // Whether the dongle is on manual gain (setGain, setTunerGainMode 1);
    // false after connect.
    bool manualGain() const { return m_manualGain.load(); }
    void setDemodMode(DemodMode mode);
    void setSquelch(float levelDb);
    void setVolume(float volume);  // clamped to 0..1

    // Replaces the single IQ callback (empty clears it); tag names who
    // installed it (any pointer, may be null). The callback runs on the
    // streaming thread for every block; exceptions are caught and logged.
    // onEnd, kept in the same slot, is told once when the stream ends by
    // itself (a read failed) while the slot holds it: the stream is over
    // then (isStreaming() false), and its user leaves its running state
    // (stops streaming, releases its mode or claim) on its own thread.
    // Returns only once no call of the replaced callables runs any more,
    // unless called from inside one of them (then it returns at once).
    void setIQCallback(IQCallback callback, const void* tag = nullptr, StreamEndCallback onEnd = {});
    // Empties the slot only while it holds the callable installed with tag
    // (non-null); waits like setIQCallback. Returns whether it emptied it.
    bool clearIQCallback(const void* tag);
    bool hasIQCallback() const;

    // One owner at a time. A request while any owner holds the dongle (the
    // same mode included) is refused: false and a warning naming the
    // holder. A granted request saves the tuning, stops streaming and sets
    // the dongle up for the mode; one the tuner cannot serve is undone and
    // returns false. A television scan (DVBTScan) holds one manual gain,
    // the tuner's step nearest kScanGainDb, so that its steps compare like
    // with like; when the tuner refuses that gain the scan still runs, with
    // a warning, and its captures carry no gain (captureAt), so no floor is
    // compared across them. A feature using the dongle without a mode (claimUnowned)
    // loses it to a granted request: it is told, and its stream is stopped
    // and not restored. holder names the requesting feature in the
    // readouts (empty: the mode's name). releaseMode restores the saved
    // tuning, gain mode and streaming; while Idle it does nothing.
    bool requestMode(SDRDeviceMode mode, const std::string& holder = {});
    void releaseMode();

    // For the features that use the dongle without an owner mode: runs calls
    // under the device lock and returns true when neither an owner nor
    // another such feature (claimUnowned) holds the dongle; returns false
    // without running them otherwise. user is the calling feature (any
    // pointer; null is nobody in particular). calls may use every control
    // call. Any thread but the streaming thread; blocks while another
    // control call runs.
    bool useUnowned(const std::function<void()>& calls, const void* user = nullptr);
    // Marks user (non-null) as the feature that uses the dongle without a
    // mode until releaseUnowned, and runs calls as useUnowned does. Takes
    // the dongle from another such feature, whose onTaken is called with
    // name (on this thread, under the device lock: it must only post).
    // False, running nothing, while an owner holds the dongle. onTaken is
    // kept until release and called at most once.
    bool claimUnowned(const void* user, const std::string& name, TakenCallback onTaken,
                      const std::function<void()>& calls = {});
    // Ends user's claim, if it still holds one. Any thread but the streaming thread.
    void releaseUnowned(const void* user);

    // The feature that holds or uses the dongle now ("" when none), and
    // what it does. Any thread.
    std::string holderName() const;
    RTLSDRActivity activity() const;
    // Any thread. The one receiver of activity changes: the holder taking or
    // giving back the dongle, a scan moving to its next channel, a retune, a
    // stream starting or stopping. It runs on the thread that made the
    // change, with driver locks held, and must only hand the news on (post
    // it) without calling the driver. Replacing it (null: none) waits for a
    // call under way; the new one hears the next change. A stream that
    // ends by itself is always told, with RTLSDRActivity::streamEnded.
    void setActivityCallback(ActivityCallback callback);

    // Power in 500 kHz steps from startHz to stopHz (stepHz is not used);
    // streaming is paused and the tuning restored afterwards. Each step
    // retunes, flushes the dongle's buffer and drops the first 4 KiB it
    // reads (taken while the tuner settled) before its measured read. One
    // point per step: a step whose tune is refused or whose read brings
    // nothing is tried once more, then left NaN (one warning per scan
    // counts them).
    // Peak and noise floor come from the measured points only; with none
    // measured the power list is empty. Blocks about 10 ms per step.
    SweepData performPowerScan(double startHz, double stopHz, double stepHz);

    // One capture per centre, in order, tuned and read as a power-scan step
    // is (streaming paused, tuning restored afterwards; a failed step tried
    // once more, then left empty with one warning per call). Empty when not
    // connected. Each capture notes the manual gain it was taken at. While
    // an owner holds the dongle, focusHz (the channel read; NaN: each
    // centre) is the frequency activity() shows. Blocks about 10 ms per centre.
    std::vector<IQCapture> captureAt(const std::vector<double>& centersHz,
                                     double focusHz = std::numeric_limits<double>::quiet_NaN());

    // False when not connected. A read error stops streaming by itself,
    // logs it, leaves the reason in lastError() and tells the IQ slot's
    // onEnd and the activity callback.
    bool startStreaming();
    // Returns once the streaming thread has ended: no callback runs after.
    // From inside a callback it only asks the thread to end.
    void stopStreaming();

    // Plays demodulated audio at 48 kHz through the chosen output device.
    // False, logged, with lastError() set, when no output can be opened.
    bool startAudioOutput();
    void stopAudioOutput();
    // Handle from the audio device table (0: default); restarts open output.
    void setAudioOutputDevice(uint32_t deviceHandle);

    RtlSdrHandle* handle() const { return m_handle; }
    IRtlSdrApi& api() const { return *m_api; }
    RTLSDRDeviceInfo deviceInfo() const { return m_info; }
    double centerFrequencyHz() const { return m_centerHz.load(); }
    uint32_t sampleRate() const { return m_sampleRate.load(); }
    double gainDb() const { return m_gainDb; }
    DemodMode demodMode() const { return m_demodMode.load(); }
    float squelchDb() const { return m_squelchDb.load(); }
    float volume() const { return m_volume.load(); }
    bool isStreaming() const { return m_streaming.load(); }
    SDRDeviceMode ownerMode() const { return m_ownerMode.load(); }
    uint32_t audioOutputDevice() const { return m_outputDevice; }
    bool isAudioOutputOpen() const;
    const AudioSampleRing& audioRing() const { return m_ring; }
    std::string lastError() const;

    // Bytes per read at a sample rate: 50 to 100 ms of signal, a power of
    // two, at most kMaxStreamBlockBytes, so audio latency stays bounded.
    static size_t streamBlockBytes(uint32_t rateSps);

    // The rate the RTL2832 accepts nearest to rateSps. It accepts
    // 225001-300000 and 900001-3200000 S/s and refuses everything else.
    static uint32_t nearestAcceptedSampleRate(uint32_t rateSps);

private:
    struct SavedTuning {
        double centerHz;
        uint32_t rateSps;
        DemodMode demod;
        double gainDb;
        bool manualGain;
        bool streaming;
        SDRDeviceMode owner;
    };

    void streamLoop();
    // With the device lock held: pauses streaming, sets the scan rate, runs
    // steps, restores centre, rate and streaming. False, running nothing,
    // when not connected.
    bool scanSession(const std::function<void()>& steps);
    // One tune and read at the scan rate into buffer, tried twice; false
    // with buffer empty when both failed.
    bool readScanStep(double hz, std::vector<uint8_t>& buffer);
    static double scanPowerDbm(const std::vector<uint8_t>& iq);
    void restoreTuning(const SavedTuning& saved);
    // With the device lock held: the tuner's gain step nearest kScanGainDb.
    double scanGainDb() const;
    // With the device lock held: ends the claim of the feature using the
    // dongle without a mode, telling it who took the dongle.
    void takeFromUnownedUser(const std::string& takenBy);
    bool onStreamThread() const { return m_streamThreadId.load() == std::this_thread::get_id(); }
    // True, with a (rate-limited) warning naming `call`, on the streaming thread.
    bool refusedOnStreamThread(const char* call);
    void waitForIQCallOutside();
    void setLastError(std::string error);
    // Tells the activity callback what the dongle does, when that differs
    // from what it was last told, or streamEnded is not empty. Not with
    // m_holderMutex held.
    void noteActivity(const std::string& streamEnded = {});
    // Streaming thread, as it ends after a read failed: tells the IQ
    // slot's onEnd and the activity callback why.
    void tellStreamEnded(const std::string& reason, CallbackGuard& callbacks);

    std::shared_ptr<IRtlSdrApi> m_api;
    std::shared_ptr<IAudioOutput> m_audio;
    RtlSdrHandle* m_handle = nullptr;
    RTLSDRDeviceInfo m_info;

    std::atomic<bool> m_connected{false};
    std::atomic<int> m_openResult{0};
    std::atomic<bool> m_streaming{false};
    std::atomic<float> m_volume{0.5f};
    std::atomic<float> m_squelchDb{-999.0f};
    std::atomic<DemodMode> m_demodMode{DemodMode::Raw};
    std::atomic<double> m_centerHz{100000000.0};
    std::atomic<uint32_t> m_sampleRate{2048000};
    double m_gainDb = 0.0;
    std::atomic<bool> m_manualGain{false};
    std::atomic<SDRDeviceMode> m_ownerMode{SDRDeviceMode::Idle};
    SavedTuning m_saved{};  // what releaseMode restores; valid while an owner holds the dongle
    // Device lock: false while a television scan holds the dongle at a gain
    // it could not fix; its captures then carry no gain, so no floor is
    // carried from one to another.
    bool m_scanGainHeld = true;
    uint32_t m_outputDevice = 0;

    // Who holds the dongle, for refusals and readouts.
    mutable std::mutex m_holderMutex;
    std::string m_ownerName;         // the owner's name while one holds the dongle
    const void* m_unownedUser = nullptr;  // the feature using it without a mode
    std::string m_unownedName;
    TakenCallback m_unownedTaken;
    // The channel a scan under an owner reads; NaN when none.
    std::atomic<double> m_scanFocusHz{std::numeric_limits<double>::quiet_NaN()};

    // Serialises the control calls; recursive, since they call one another.
    // Never taken by the streaming thread.
    mutable std::recursive_mutex m_deviceMutex;
    std::thread m_thread;
    // Set by the streaming thread itself, so a stop from inside a callback is
    // recognised without reading m_thread; cleared as it ends, so a later
    // thread that gets the same id is not taken for it.
    std::atomic<std::thread::id> m_streamThreadId{};
    // Reports of refused control calls (streaming thread).
    ReportLimiter m_refusals{CallbackGuard::kReportInterval};
    mutable std::mutex m_callbackMutex;
    IQCallback m_iqCallback;
    const void* m_iqCallbackTag = nullptr;
    StreamEndCallback m_streamEndCallback;  // the slot's onEnd
    // Held by the streaming thread while it runs the IQ callback, so that a
    // replacement can wait for a call under way to end.
    std::mutex m_iqCallMutex;
    AudioCallback m_audioCallback;
    AudioSampleRing m_ring;

    mutable std::mutex m_errorMutex;
    std::string m_lastError;

    // Held while the activity callback runs, so that replacing it waits.
    std::mutex m_activityMutex;
    ActivityCallback m_activityCallback;
    std::optional<RTLSDRActivity> m_toldActivity;  // what the callback was last told
};

// "98.700000": hz in MHz with six decimals, as the driver's lines write it. Pure.
std::string rtlSdrMhzText(double hz);

// "SDR busy: ADS-B Tracking" naming the feature that holds the dongle, or
// "SDR busy" when none is named. Any thread.
std::string sdrBusyText(const RTLSDRDevice& device);
// ": ADS-B Tracking holds it", to follow a refusal; empty when no feature is
// named. Any thread.
std::string sdrHeldBySuffix(const RTLSDRDevice& device);

// What a failed streaming read (librtlsdr's result rc, libusb's error
// codes) means, as the log, lastError() and the tabs say it: "Read error:
// -4 (no device: the dongle was unplugged)". Pure.
std::string rtlSdrReadFailureText(int rc);
// What a tab whose stream ended by itself shows: "SDR stream ended - " and
// the reason. Pure.
std::string sdrStreamEndedText(const std::string& reason);

}  // namespace QELTQuorvel
