// librtlsdr back end of IRtlSdrApi, and the choice of back end for the process.
#include "tovrin.device.rtlsdr.api.h"

#include "quorvel.logging.engine.h"
#include "tovrin.device.rtlsdr.carriers.h"
#include "tovrin.device.rtlsdr.replay.h"

#include <rtl-sdr.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace QELTQuorvel {

namespace {

// Forwards the interface's calls to librtlsdr by casting the opaque handle back to the library's
// device pointer, and settles once per process whether callers share that back end or a replay.
// The IQ file variable is looked at first, then the carriers variable, and a variable set to an
// empty string counts as unset. The two parsers turn text into simulated failure settings and give
// nullopt for malformed input.
rtlsdr_dev_t* dev(RtlSdrHandle* handle) { return reinterpret_cast<rtlsdr_dev_t*>(handle); }

class LibRtlSdrApi final : public IRtlSdrApi {
public:
    uint32_t getDeviceCount() override { return rtlsdr_get_device_count(); }
    int getDeviceUsbStrings(uint32_t index, char* manufacturer, char* product, char* serial) override {
        return rtlsdr_get_device_usb_strings(index, manufacturer, product, serial);
    }
    int open(RtlSdrHandle** handle, uint32_t index) override {
        // The result goes through a local so that a negative rc leaves the caller's handle null,
        // whatever the library wrote to raw.
        rtlsdr_dev_t* raw = nullptr;
        const int rc = rtlsdr_open(&raw, index);
        *handle = rc < 0 ? nullptr : reinterpret_cast<RtlSdrHandle*>(raw);
        return rc;
    }
    int close(RtlSdrHandle* handle) override { return rtlsdr_close(dev(handle)); }
    int getTunerType(RtlSdrHandle* handle) override { return static_cast<int>(rtlsdr_get_tuner_type(dev(handle))); }
    int getTunerGains(RtlSdrHandle* handle, int* gains) override { return rtlsdr_get_tuner_gains(dev(handle), gains); }
    int setSampleRate(RtlSdrHandle* handle, uint32_t rateSps) override {
        return rtlsdr_set_sample_rate(dev(handle), rateSps);
    }
    int setCenterFreq(RtlSdrHandle* handle, uint32_t freqHz) override {
        return rtlsdr_set_center_freq(dev(handle), freqHz);
    }
    int setTunerGainMode(RtlSdrHandle* handle, int manual) override {
        return rtlsdr_set_tuner_gain_mode(dev(handle), manual);
    }
    int setTunerGain(RtlSdrHandle* handle, int gainTenthsDb) override {
        return rtlsdr_set_tuner_gain(dev(handle), gainTenthsDb);
    }
    int resetBuffer(RtlSdrHandle* handle) override { return rtlsdr_reset_buffer(dev(handle)); }
    int readSync(RtlSdrHandle* handle, void* buffer, int len, int* bytesRead) override {
        return rtlsdr_read_sync(dev(handle), buffer, len, bytesRead);
    }
    int cancelAsync(RtlSdrHandle* handle) override { return rtlsdr_cancel_async(dev(handle)); }
};

}  // namespace

std::shared_ptr<IRtlSdrApi> createLibRtlSdrApi() { return std::make_shared<LibRtlSdrApi>(); }

std::optional<int> parseRtlSdrOpenResult(const char* text) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // strtol stops at the first character it cannot use, so "-3x" is refused because end rests on
    // the x, while "-6" gives -6. The INT_MIN test keeps the cast below from changing a value
    // where long is wider than int.
    if (end == text || *end != '\0' || errno != 0 || value >= 0 || value < INT_MIN) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<RtlSdrReadFailure> parseRtlSdrReadFailure(const char* text) {
    if (!text) return std::nullopt;
    const std::string value(text);
    const size_t comma = value.find(',');
    // Without a comma, find gives npos and substr takes the whole text: "2.5" and "2.5,-6" both
    // leave "2.5" here.
    const std::string seconds = value.substr(0, comma);
    char* end = nullptr;
    errno = 0;
    RtlSdrReadFailure failure;
    failure.afterSeconds = std::strtod(seconds.c_str(), &end);
    // The empty test is needed because strtod on "" leaves end on the terminator, which looks like
    // a full parse; isfinite refuses "inf" and "nan", which strtod accepts without setting errno.
    if (seconds.empty() || *end != '\0' || errno != 0 || !std::isfinite(failure.afterSeconds) ||
        failure.afterSeconds < 0.0)
        return std::nullopt;
    // No comma keeps the default result, but "5," hands an empty string to the parser and the
    // whole value is refused.
    if (comma != std::string::npos) {
        const std::optional<int> rc = parseRtlSdrOpenResult(value.c_str() + comma + 1);
        if (!rc) return std::nullopt;
        failure.result = *rc;
    }
    return failure;
}

std::shared_ptr<IRtlSdrApi> defaultRtlSdrApi() {
    static std::once_flag once;
    static std::shared_ptr<IRtlSdrApi> api;
    // Threads that arrive during the first call wait here until api is set; changing the
    // environment later has no effect on the choice.
    std::call_once(once, [] {
        RtlSdrReplayOptions options;
        options.paced = true;
        options.loop = true;
        const char* file = std::getenv(kRtlSdrIqFileEnv);
        const char* carriers = std::getenv(kRtlSdrCarriersEnv);
        std::shared_ptr<RtlSdrReplayApi> replay;
        if (file && *file) {
            replay = RtlSdrReplayApi::fromFile(file, options);
        } else if (carriers && *carriers) {
            replay = carrierReplayFromFile(carriers, options);
        } else {
            api = createLibRtlSdrApi();
            return;
        }
        applyRtlSdrReplayEnvironment(*replay);
        api = replay;
    });
    return api;
}

}  // namespace QELTQuorvel
