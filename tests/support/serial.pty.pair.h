// A pseudo-terminal pair for serial-instrument tests: socat joins two ptys,
// the program under test opens devicePath() as its serial port and an
// emulator (ScriptedSerialPeer) answers on peerPath(). socat is started by
// the constructor and ended, by its pid, by the destructor or unplug().
//
//   PtyPair pty;
//   ASSERT_TRUE(pty.isReady()) << pty.error();
//   ScriptedSerialPeer peer(pty.peerPath());
//   driver.connect(pty.devicePath(), 115200);
//
// Link names are unique per pair (QSerialPort derives its lock file from the
// last path element), so pairs of parallel tests never collide.
#pragma once

#include <sys/types.h>

#include <string>

namespace QELTQuorvel::test {

class PtyPair {
public:
    // Blocks until both ends exist, at most 5 s; isReady() tells the outcome.
    PtyPair();
    // Ends socat (SIGTERM, then SIGKILL) and removes the folder of the links.
    ~PtyPair();

    bool isReady() const { return m_ready; }
    const std::string& error() const { return m_error; }

    const std::string& devicePath() const { return m_devicePath; }  // the program's end
    const std::string& peerPath() const { return m_peerPath; }      // the instrument's end
    pid_t pid() const { return m_pid; }

    // Pulls the cable: kills socat at once, so both ends hang up, as a USB
    // serial adapter does when it is unplugged. Idempotent.
    void unplug();

    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

private:
    void endSocat(int signal);

    std::string m_dir;
    std::string m_devicePath;
    std::string m_peerPath;
    std::string m_error;
    pid_t m_pid = -1;
    bool m_ready = false;
};

}  // namespace QELTQuorvel::test
