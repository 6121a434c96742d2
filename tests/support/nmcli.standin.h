// A stand-in for nmcli (QELT_NMCLI): a shell script that answers the Wi-Fi
// back end's four questions as NetworkManager would, its scan with fixed
// terse lines, so a test or a test run by hand has an access-point list.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace QELTQuorvel::test {

// Writes the script to `path` and makes it executable. `listLines` is the
// scan's output as nmcli prints it: one "SSID:BSSID:CHAN:FREQ:SIGNAL:SECURITY"
// line per network, ':' inside a field escaped as "\:" (an empty SSID is a
// hidden network). Any other question exits with status 2. While the file
// `failWhile` names exists, every question fails as nmcli does when
// NetworkManager stops: exit status 1 and "Error: NetworkManager is not
// running." on standard error. False when the file cannot be written.
inline bool writeNmcliStandIn(const QString& path, const QByteArray& listLines,
                              const QByteArray& interfaceName = "wlp2s0", const QString& failWhile = QString()) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("#!/bin/sh\n");
    if (!failWhile.isEmpty())
        file.write("if [ -e '" + failWhile.toLocal8Bit() +
                   "' ]; then echo 'Error: NetworkManager is not running.' >&2; exit 1; fi\n");
    file.write("case \"$*\" in\n"
               "  \"-t -f RUNNING general\") echo running ;;\n"
               "  \"-t -f DEVICE,TYPE device\") echo lo:loopback; echo " + interfaceName + ":wifi ;;\n"
               "  \"radio wifi\") echo enabled ;;\n"
               "  \"-t -f SSID,BSSID,CHAN,FREQ,SIGNAL,SECURITY device wifi list --rescan yes\") cat <<'EOF'\n" +
               listLines + (listLines.endsWith('\n') ? "" : "\n") +
               "EOF\n"
               "    ;;\n"
               "  *) exit 2 ;;\n"
               "esac\n");
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

}  // namespace QELTQuorvel::test
