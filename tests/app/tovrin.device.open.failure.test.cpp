// Reasons and fixes for devices that did not open: each failure a user can
// mend names the device and its fix.
#include "tovrin.device.open.failure.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

// The advice functions run while the table is being built, so the loop below compares finished
// results. The rows also pin where the words come from: PermissionDenied and Other repeat the
// system's text before the port, while Busy and NotFound replace it, so "No such file" becomes "No
// such port /dev/ttyUSB3". The analyser's own message gets a capital first letter.
TEST(DeviceOpenFailure, EachFailureSaysWhyAndWhatToDo) {
    const struct {
        const char* name;
        OpenFailureAdvice advice;
        std::string reason;
        // A fragment looked for somewhere inside the fix, so the wording around it may change
        // without breaking the row.
        std::string fixHas;  // "" = no fix
    } kCases[] = {
        {"serial-port-the-user-may-not-open",
         serialOpenAdvice({SerialOpenError::PermissionDenied, "Permission denied"}, "/dev/ttyACM0"),
         "Permission denied on /dev/ttyACM0", "'dialout' group"},
        {"serial-port-held-by-another-program", serialOpenAdvice({SerialOpenError::Busy, "busy"}, "/dev/ttyUSB0"),
         "/dev/ttyUSB0 is in use by another program", "close the other program"},
        {"serial-port-gone", serialOpenAdvice({SerialOpenError::NotFound, "No such file"}, "/dev/ttyUSB3"),
         "No such port /dev/ttyUSB3", "cable"},
        {"serial-error-without-a-fix-keeps-the-system-words",
         serialOpenAdvice({SerialOpenError::Other, "Input/output error"}, "/dev/ttyS0"),
         "Input/output error on /dev/ttyS0", ""},
        {"analyser-that-never-identified",
         rfExplorerConnectAdvice({}, "no configuration from the analyser within 3 s at 115200 baud", "/dev/ttyUSB1"),
         "No configuration from the analyser within 3 s at 115200 baud on /dev/ttyUSB1", "baud rate"},
        {"analyser-port-refused-wins-over-the-connect-error",
         rfExplorerConnectAdvice({SerialOpenError::PermissionDenied, "Permission denied"}, "Permission denied",
                                 "/dev/ttyUSB1"),
         "Permission denied on /dev/ttyUSB1", "'dialout' group"},
        {"dongle-without-permission", rtlSdrOpenAdvice(kRtlSdrOpenNoAccess),
         "Permission denied on the RTL-SDR dongle (USB)",
         "join the 'plugdev' group (sudo usermod -aG plugdev $USER), log in again, then plug the dongle in again"},
        {"dongle-held-by-the-dvb-driver", rtlSdrOpenAdvice(kRtlSdrOpenBusy),
         "The RTL-SDR dongle is held by the kernel's DVB driver or another program", "dvb_usb_rtl28xxu"},
        {"dongle-whose-dvb-driver-could-not-be-detached", rtlSdrOpenAdvice(0),
         "The RTL-SDR dongle is held by the kernel's DVB driver or another program", "blacklist"},
        {"dongle-unplugged", rtlSdrOpenAdvice(kRtlSdrOpenNoDevice), "The RTL-SDR dongle was unplugged",
         "plug it in"},
        {"dongle-other-code-is-named", rtlSdrOpenAdvice(-99), "RTL-SDR dongle could not be opened (error -99)", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.advice.reason, c.reason);
        // Without a fix both the field and the joining " - " must be absent, so the line is the
        // bare reason.
        if (c.fixHas.empty()) {
            EXPECT_EQ(c.advice.fix, "");
            EXPECT_EQ(openFailureLine(c.advice), c.reason);
        } else {
            EXPECT_NE(c.advice.fix.find(c.fixHas), std::string::npos) << c.advice.fix;
            // The full fix is taken from the advice itself, because the table holds just a
            // fragment of it.
            EXPECT_EQ(openFailureLine(c.advice), c.reason + " - " + c.advice.fix);
        }
        const std::string page = openFailurePageText(c.advice);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // is a starts-with test. The full stop comes from the page text, since the reasons carry
        // none.
        EXPECT_EQ(page.rfind("Not connected: " + c.reason + ".", 0), 0u) << page;
        // This is required of rows without a fix as well.
        EXPECT_NE(page.find("until the program is restarted"), std::string::npos) << "says nothing is retried";
        // Exact equality keeps the fix out of the overview text.
        EXPECT_EQ(openFailureOverviewText(c.advice), "Not connected | " + c.reason);
    }
}
