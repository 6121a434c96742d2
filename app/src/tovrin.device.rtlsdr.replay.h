// A stand-in dongle: serves readSync from a file of unsigned 8-bit
// interleaved IQ (what rtl_sdr writes) or from a generator, optionally paced
// at the tuned sample rate, and records every call it gets.
#pragma once

#include "tovrin.device.rtlsdr.api.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QELTQuorvel {

struct RtlSdrReplayOptions {
    bool paced = false;  // deliver bytes no faster than 2 x sample rate per second
    bool loop = true;    // start the file again at its end; otherwise reads at the end return 0 bytes
    uint32_t deviceCount = 1;
    RtlSdrTunerKind tuner = RtlSdrTunerKind::R820T;
    std::vector<int> gainsTenthsDb;  // empty: the R820T's 29 steps
    std::string manufacturer = "QELT";
    std::string product = "IQ replay";
    std::string serial = "00000001";
};

// Fills buffer with len bytes of IQ as received at centerHz / rateSps;
// streamOffset counts the bytes delivered before this read.
using RtlSdrIqGenerator =
    std::function<void(uint32_t centerHz, uint32_t rateSps, uint64_t streamOffset, uint8_t* buffer, size_t len)>;

// What the dongle is set to when a read is served.
struct RtlSdrReplayTuning {
    uint32_t centerHz = 0;
    uint32_t rateSps = 0;
    bool manualGain = false;  // false: automatic gain (as after open)
    int gainTenthsDb = 0;     // the last manual gain set
};
// As RtlSdrIqGenerator, for a generator whose levels follow the gain too.
using RtlSdrTunedIqGenerator =
    std::function<void(const RtlSdrReplayTuning& tuning, uint64_t streamOffset, uint8_t* buffer, size_t len)>;

class RtlSdrReplayApi final : public IRtlSdrApi {
public:
    // A file that cannot be read makes open() fail with -2 (logged once).
    static std::shared_ptr<RtlSdrReplayApi> fromFile(const std::string& path, RtlSdrReplayOptions options = {});
    static std::shared_ptr<RtlSdrReplayApi> fromGenerator(RtlSdrIqGenerator generator,
                                                          RtlSdrReplayOptions options = {});
    static std::shared_ptr<RtlSdrReplayApi> fromTunedGenerator(RtlSdrTunedIqGenerator generator,
                                                               RtlSdrReplayOptions options = {});
    ~RtlSdrReplayApi() override;

    uint32_t getDeviceCount() override;
    int getDeviceUsbStrings(uint32_t index, char* manufacturer, char* product, char* serial) override;
    int open(RtlSdrHandle** handle, uint32_t index) override;
    int close(RtlSdrHandle* handle) override;
    int getTunerType(RtlSdrHandle* handle) override;
    int getTunerGains(RtlSdrHandle* handle, int* gains) override;
    int setSampleRate(RtlSdrHandle* handle, uint32_t rateSps) override;
    int setCenterFreq(RtlSdrHandle* handle, uint32_t freqHz) override;
    int setTunerGainMode(RtlSdrHandle* handle, int manual) override;
    int setTunerGain(RtlSdrHandle* handle, int gainTenthsDb) override;
    int resetBuffer(RtlSdrHandle* handle) override;
    int readSync(RtlSdrHandle* handle, void* buffer, int len, int* bytesRead) override;
    int cancelAsync(RtlSdrHandle* handle) override;

    // Recorded calls, oldest first, e.g. "set_center_freq 100000000"
    // ("open", "close", "get_tuner_type", "get_tuner_gains" / "get_tuner_gains
    // buffer", "set_sample_rate", "set_center_freq", "set_tuner_gain_mode",
    // "set_tuner_gain", "reset_buffer", "read_sync", "cancel_async").
    std::vector<std::string> calls() const;
    std::vector<std::string> callsWithout(const std::string& prefix) const;
    void clearCalls();

    // Failure injection. A non-negative value restores normal behaviour.
    void setOpenResult(int rc);
    void setCenterFreqResult(int rc);
    // The tuner refuses every manual gain with rc (the gain it had stays).
    void setTunerGainResult(int rc);
    // After okReads more successful reads, every read fails with rc.
    void failReadsAfter(int okReads, int rc);
    // Once reads since open() have brought `seconds` of samples (at the
    // rate set when each was served), every later read fails with rc, as
    // a dongle pulled out or a failed USB link does: 0 fails the first read.
    // Negative seconds or rc >= 0 restores normal behaviour.
    void failReadsAfterSeconds(double seconds, int rc);

    uint32_t centerHz() const;
    uint32_t sampleRateSps() const;
    bool manualGain() const;
    int gainTenthsDb() const;

private:
    RtlSdrReplayApi(RtlSdrReplayOptions options);
    void record(std::string call);
    void fill(uint8_t* buffer, size_t len, size_t* got);  // with m_mutex held

    RtlSdrReplayOptions m_options;
    std::string m_path;
    std::FILE* m_file = nullptr;
    bool m_fileBroken = false;
    RtlSdrTunedIqGenerator m_generator;

    mutable std::mutex m_mutex;
    std::condition_variable m_cancelCv;
    std::vector<std::string> m_calls;
    bool m_open = false;
    bool m_cancelled = false;
    uint32_t m_centerHz = 100000000;
    uint32_t m_rateSps = 2048000;
    bool m_manualGain = false;
    int m_gainTenthsDb = 0;
    uint64_t m_streamOffset = 0;
    std::chrono::steady_clock::time_point m_paceStart{};
    uint64_t m_pacedBytes = 0;
    int m_openResult = 0;
    int m_centerFreqResult = 0;
    int m_tunerGainResult = 0;
    int m_okReadsLeft = -1;  // -1: never fail
    int m_readFailure = 0;
    double m_failAfterSeconds = -1.0;  // < 0: never
    int m_timedReadFailure = 0;
    double m_readSeconds = 0.0;  // of samples served since open()
};

// Any thread. Sets up `replay` as the process's environment asks
// (kRtlSdrOpenResultEnv, kRtlSdrFailReadsAfterEnv); a value that cannot be
// read is logged as an ERROR and ignored.
void applyRtlSdrReplayEnvironment(RtlSdrReplayApi& replay);

}  // namespace QELTQuorvel
