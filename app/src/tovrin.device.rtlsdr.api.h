// The librtlsdr calls the RTL-SDR driver makes, behind an interface so that a
// replay back end can stand in for a dongle in tests and in the real program.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace QELTQuorvel {

// Opaque handle of one open dongle; each back end gives it its own meaning.
struct RtlSdrHandle;

// librtlsdr's tuner codes (enum rtlsdr_tuner).
enum class RtlSdrTunerKind : int {
    Unknown = 0,
    E4000 = 1,
    FC0012 = 2,
    FC0013 = 3,
    FC2580 = 4,
    R820T = 5,
    R828D = 6,
};

// Mirrors librtlsdr one to one: same arguments, same results (0 or a count on
// success, negative on failure). Every call may block on USB for a while.
// Calls on one handle must not overlap, except cancelAsync, which any thread
// may call while readSync runs on another.
class IRtlSdrApi {
public:
    virtual ~IRtlSdrApi() = default;

    virtual uint32_t getDeviceCount() = 0;
    // Each buffer holds 256 bytes; strings come back NUL-terminated.
    virtual int getDeviceUsbStrings(uint32_t index, char* manufacturer, char* product, char* serial) = 0;
    virtual int open(RtlSdrHandle** handle, uint32_t index) = 0;
    virtual int close(RtlSdrHandle* handle) = 0;
    virtual int getTunerType(RtlSdrHandle* handle) = 0;
    // With gains null: the number of gain steps. Otherwise fills gains
    // (tenths of a dB) and returns the count.
    virtual int getTunerGains(RtlSdrHandle* handle, int* gains) = 0;
    virtual int setSampleRate(RtlSdrHandle* handle, uint32_t rateSps) = 0;
    virtual int setCenterFreq(RtlSdrHandle* handle, uint32_t freqHz) = 0;
    // 0 automatic, 1 manual.
    virtual int setTunerGainMode(RtlSdrHandle* handle, int manual) = 0;
    virtual int setTunerGain(RtlSdrHandle* handle, int gainTenthsDb) = 0;
    virtual int resetBuffer(RtlSdrHandle* handle) = 0;
    // Blocks until len bytes came or the transfer failed; *bytesRead says how many.
    virtual int readSync(RtlSdrHandle* handle, void* buffer, int len, int* bytesRead) = 0;
    virtual int cancelAsync(RtlSdrHandle* handle) = 0;
};

// The real library (Debian's librtlsdr).
std::shared_ptr<IRtlSdrApi> createLibRtlSdrApi();

// The back end of this process, chosen once on first use: a replay of the
// unsigned 8-bit IQ file named by QELT_RTLSDR_IQ_FILE as device 0 (paced at
// the tuned sample rate, looping) when that variable is set; else generated
// carriers from the file named by QELT_RTLSDR_CARRIERS (paced; see
// tovrin.device.rtlsdr.carriers.h); librtlsdr otherwise. Any thread; never
// fails.
std::shared_ptr<IRtlSdrApi> defaultRtlSdrApi();

// Name of the variable that selects an IQ file as device 0.
inline constexpr const char* kRtlSdrIqFileEnv = "QELT_RTLSDR_IQ_FILE";
// With a replayed or generated dongle: open() fails with this librtlsdr
// result (a negative number: -3 no permission, -6 held by the kernel's DVB
// driver or another program), so that the program's handling of a dongle
// that cannot be opened can be seen without one.
inline constexpr const char* kRtlSdrOpenResultEnv = "QELT_RTLSDR_OPEN_RESULT";
// The value of that variable: a negative whole number, else nullopt.
std::optional<int> parseRtlSdrOpenResult(const char* text);

// With a replayed or generated dongle: "SECONDS" or "SECONDS,RC". Once the
// dongle's reads have brought that many seconds of samples since it was
// opened, every read fails with RC (a negative librtlsdr result; default
// kRtlSdrReadGoneResult), as when the dongle is pulled out: 0 fails the
// first read of the first stream. So a stream's end can be seen without one.
inline constexpr const char* kRtlSdrFailReadsAfterEnv = "QELT_RTLSDR_FAIL_READS_AFTER";
// What a read returns once the dongle has gone: libusb's "no such device".
inline constexpr int kRtlSdrReadGoneResult = -4;
struct RtlSdrReadFailure {
    double afterSeconds = 0.0;
    int result = kRtlSdrReadGoneResult;
};
// The value of that variable; nullopt when it is not "SECONDS[,RC]" with
// SECONDS a finite number >= 0 and RC a negative whole number.
std::optional<RtlSdrReadFailure> parseRtlSdrReadFailure(const char* text);

}  // namespace QELTQuorvel
