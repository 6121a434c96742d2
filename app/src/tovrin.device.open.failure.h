// Why a device could not be opened and what the user can do about it, in
// words short enough for a console line and a device page: a serial port
// the system refused (permission, missing, busy) and an RTL-SDR dongle
// that librtlsdr could not open (its return codes are libusb's). Plain
// functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace QELTQuorvel {

// What the system said when a serial port did not open.
enum class SerialOpenError : uint8_t {
    None,              // opened, or not tried
    PermissionDenied,  // EACCES: the user may not open it
    NotFound,          // ENOENT: no such port (unplugged, wrong path)
    Busy,              // EBUSY or a lock another program holds
    TimedOut,          // the device thread did not answer the open in time
    Other,
};

struct SerialOpenFailure {
    SerialOpenError kind = SerialOpenError::None;
    std::string systemText;  // the system's own words ("Permission denied")
};

struct OpenFailureAdvice {
    std::string reason;  // "Permission denied on /dev/ttyACM0"
    std::string fix;     // "join the 'dialout' group, then log in again"; may be empty
};

// The reason and fix for a port at `path` that did not open.
OpenFailureAdvice serialOpenAdvice(const SerialOpenFailure& failure, const std::string& path);

// What a driver's connect error holds when the instrument answered, but
// after the wait it is given ("no answer to GETVER in time (replies come
// late: ...)").
inline constexpr const char* kRepliesComeLate = "replies come late";

// Why a serial instrument did not connect: its port's open failure when
// there was one, else the driver's connect error ("no answer to GETVER":
// nothing on the port identified itself as `instrument`, "an EMF-390").
OpenFailureAdvice serialConnectAdvice(const SerialOpenFailure& openFailure, const std::string& connectError,
                                      const std::string& path, const std::string& instrument);
// The same for the RF Explorer ("no configuration from the analyser ...").
OpenFailureAdvice rfExplorerConnectAdvice(const SerialOpenFailure& openFailure, const std::string& connectError,
                                          const std::string& path);

// librtlsdr's open results (libusb error codes) for the failures a user can
// mend.
inline constexpr int kRtlSdrOpenNotFound = -1;      // no such dongle, or a USB I/O error
inline constexpr int kRtlSdrOpenNoAccess = -3;      // LIBUSB_ERROR_ACCESS: device node permissions
inline constexpr int kRtlSdrOpenNoDevice = -4;      // LIBUSB_ERROR_NO_DEVICE: unplugged meanwhile
inline constexpr int kRtlSdrOpenBusy = -6;          // LIBUSB_ERROR_BUSY: the interface is claimed
inline constexpr int kRtlSdrOpenNoMemory = -12;     // -ENOMEM
// The reason and fix for rtlsdr_open's result rc. A result of 0 without a
// handle is what librtlsdr gives when it could not detach the kernel's DVB
// driver; it reads as the DVB driver holding the dongle.
OpenFailureAdvice rtlSdrOpenAdvice(int rc);

// One line: the reason, then " - " and the fix when there is one.
std::string openFailureLine(const OpenFailureAdvice& advice);
// What the device page and overview row say: the failure, its fix, and that
// nothing is retried (devices are brought up once, at start-up).
std::string openFailurePageText(const OpenFailureAdvice& advice);
std::string openFailureOverviewText(const OpenFailureAdvice& advice);

}  // namespace QELTQuorvel
