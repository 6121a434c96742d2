// Makes file permissions count for a test that runs as root: while one of
// these lives, the calling thread, and every thread it starts meanwhile,
// lacks CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so a root-owned port at
// mode 000 refuses to open with "Permission denied" as it would for a user
// outside the 'dialout' group. Files owned by root with their usual modes
// stay open to it. Linux capabilities are per thread: threads started while
// it lives keep the reduced set for good (they belong to the code under
// test and end with it).
//
//   test::FilePermissionChecks checks;
//   ASSERT_TRUE(checks.active()) << checks.error();
//   TovrinMainWindow window(env, {});  // its device threads open nothing at mode 000
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace QELTQuorvel::test {

class FilePermissionChecks {
public:
    FilePermissionChecks() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
            m_error = std::string("capget: ") + std::strerror(errno);
            return;
        }
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        if (::syscall(SYS_capset, &m_header, reduced) != 0) {
            m_error = std::string("capset: ") + std::strerror(errno);
            return;
        }
        m_active = true;
    }
    ~FilePermissionChecks() {
        if (m_active) ::syscall(SYS_capset, &m_header, m_saved);
    }

    bool active() const { return m_active; }
    const std::string& error() const { return m_error; }

    FilePermissionChecks(const FilePermissionChecks&) = delete;
    FilePermissionChecks& operator=(const FilePermissionChecks&) = delete;

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
    std::string m_error;
};

}  // namespace QELTQuorvel::test
