// Reasons and fixes for devices that did not open.
#include "tovrin.device.open.failure.h"

namespace QELTQuorvel {

namespace {

// Turns a failed open or connect into a reason and a fix, then into text for display. The serial
// path starts from SerialOpenFailure and, if the port did open, from the driver's connect error;
// the dongle path starts from an integer result code. Both give an OpenFailureAdvice, which the
// last three functions format. Fixes are kept in lower case without a full stop, so that the same
// text fits after a dash or, capitalised, as a sentence of its own.
constexpr const char* kDialoutFix = "join the 'dialout' group (sudo usermod -aG dialout $USER), then log in again";
// librtlsdr0 ships udev rules (60-librtlsdr0.rules) that give the dongles
// it knows to the group 'plugdev' (mode 0660): a user outside that group
// may not open them.
constexpr const char* kPlugdevFix =
    "join the 'plugdev' group (sudo usermod -aG plugdev $USER), log in again, then plug the dongle in again";
constexpr const char* kDvbFix =
    "unload the kernel's DVB driver (sudo modprobe -r dvb_usb_rtl28xxu) and blacklist it, or close the other "
    "program using the dongle";

// Changes only a first letter in a to z, whatever the locale; empty text or text starting with a
// digit, a slash or a capital comes back as it was.
std::string capitalised(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

}  // namespace

OpenFailureAdvice serialOpenAdvice(const SerialOpenFailure& failure, const std::string& path) {
    switch (failure.kind) {
        case SerialOpenError::PermissionDenied:
            return {"Permission denied on " + path, kDialoutFix};
        case SerialOpenError::NotFound:
            return {"No such port " + path, "check the cable and that the instrument is switched on"};
        case SerialOpenError::Busy:
            return {path + " is in use by another program", "close the other program (a terminal, ModemManager)"};
        case SerialOpenError::TimedOut:
            return {"No answer while opening " + path, "unplug the instrument and plug it in again"};
        // Neither kind has advice of its own, so both leave the switch for the general wording
        // below.
        case SerialOpenError::None:
        case SerialOpenError::Other:
            break;
    }
    // The system's words lead when there are any: "Input/output error" on /dev/ttyUSB0 reads
    // "Input/output error on /dev/ttyUSB0". The fix stays empty, and the formatters then leave out
    // its part.
    if (failure.systemText.empty()) return {"Could not open " + path, ""};
    return {failure.systemText + " on " + path, ""};
}

OpenFailureAdvice serialConnectAdvice(const SerialOpenFailure& openFailure, const std::string& connectError,
                                      const std::string& path, const std::string& instrument) {
    // A port that did not open outranks the connect error, whose advice on baud rate and
    // instrument type would mislead here.
    if (openFailure.kind != SerialOpenError::None) return serialOpenAdvice(openFailure, path);
    // "no answer to GETVER" becomes "No answer to GETVER on /dev/ttyUSB0". The late-reply search
    // below uses connectError itself, because it is case-sensitive and this copy has its first
    // letter changed.
    const std::string reason = capitalised(connectError.empty() ? std::string("no answer") : connectError) + " on " + path;
    // An instrument that answers, too late, is the instrument at its rate.
    if (connectError.find(kRepliesComeLate) != std::string::npos)
        return {reason, "power it off and on, and close other programs that may use it"};
    return {reason, "check that it is " + instrument + " and that its own baud rate setting is the same"};
}

OpenFailureAdvice rfExplorerConnectAdvice(const SerialOpenFailure& openFailure, const std::string& connectError,
                                          const std::string& path) {
    return serialConnectAdvice(openFailure, connectError, path, "an RF Explorer");
}

OpenFailureAdvice rtlSdrOpenAdvice(int rc) {
    switch (rc) {
        case kRtlSdrOpenNoAccess:
            return {"Permission denied on the RTL-SDR dongle (USB)", kPlugdevFix};
        case kRtlSdrOpenBusy:
        // Call this only when no handle came back: a successful open also returns 0 and would be
        // described as a held dongle.
        case 0:
            return {"The RTL-SDR dongle is held by the kernel's DVB driver or another program", kDvbFix};
        case kRtlSdrOpenNoDevice:
            return {"The RTL-SDR dongle was unplugged", "plug it in again"};
        case kRtlSdrOpenNotFound:
            return {"RTL-SDR dongle not found (error -1)", "plug it in again"};
        case kRtlSdrOpenNoMemory:
            return {"Out of memory opening the RTL-SDR dongle", ""};
        default:
            return {"RTL-SDR dongle could not be opened (error " + std::to_string(rc) + ")", ""};
    }
}

std::string openFailureLine(const OpenFailureAdvice& advice) {
    return advice.fix.empty() ? advice.reason : advice.reason + " - " + advice.fix;
}

std::string openFailurePageText(const OpenFailureAdvice& advice) {
    std::string text = "Not connected: " + advice.reason + ".";
    // The stored fix "plug it in again" is added here as " Plug it in again."; an empty fix adds
    // nothing, so no stray full stop appears.
    if (!advice.fix.empty()) text += " " + capitalised(advice.fix) + ".";
    return text + " Not tried again until the program is restarted.";
}

std::string openFailureOverviewText(const OpenFailureAdvice& advice) { return "Not connected | " + advice.reason; }

}  // namespace QELTQuorvel
