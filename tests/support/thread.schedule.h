// How the kernel schedules this process's threads, read from outside the
// code under test (/proc/self/task/*/stat and comm): each thread's name,
// scheduling policy (SCHED_OTHER, SCHED_BATCH, ...) and nice value.
// Any thread.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace QELTQuorvel::test {

struct ThreadSchedule {
    long tid = 0;
    std::string name;
    int policy = -1;
    int nice = 0;
};

// One thread of this process; policy -1 when it is gone.
inline ThreadSchedule threadSchedule(long tid) {
    ThreadSchedule out;
    out.tid = tid;
    const std::string dir = "/proc/self/task/" + std::to_string(tid);
    std::ifstream comm(dir + "/comm");
    std::getline(comm, out.name);
    std::ifstream statFile(dir + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return out;
    // The fields after the name, from the third (state) on: nice is the
    // 19th, policy the 41st.
    std::istringstream rest(stat.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 39) return out;
    out.nice = std::stoi(fields[19 - 3]);
    out.policy = std::stoi(fields[41 - 3]);
    return out;
}

inline ThreadSchedule currentThreadSchedule() { return threadSchedule(static_cast<long>(::syscall(SYS_gettid))); }

// Every thread of this process whose name is `name`.
inline std::vector<ThreadSchedule> threadsNamed(const std::string& name) {
    std::vector<ThreadSchedule> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        const ThreadSchedule t = threadSchedule(std::stol(entry.path().filename().string()));
        if (t.name == name && t.policy >= 0) out.push_back(t);
    }
    return out;
}

}  // namespace QELTQuorvel::test
