// The environment a helper program is started with, copied once.
#pragma once

#include <string>
#include <vector>

namespace QELTQuorvel {

// A copy of the process environment, taken on the thread that makes it (the
// GUI thread, as the part that starts helper programs is made). Programs
// started later from other threads get this copy instead of reading the live
// environment there: a library setting a variable on the GUI thread (Qt
// WebEngine does as it starts) reallocates the array a child being spawned
// would be reading. A variable changed after the copy is not seen.
class ChildEnvironment {
public:
    // Copies the environment now; PATH is the shells' own default when unset.
    static ChildEnvironment capture();

    // Any thread. The file `program` names: itself when it holds a slash, else
    // the first executable file of that name on the copied PATH. Empty when
    // there is none.
    std::string resolve(const std::string& program) const;

    // Any thread. NAME=value pointers ending in a null one, for posix_spawn;
    // valid while this lives.
    std::vector<char*> envp() const;

private:
    std::string m_searchPath;
    std::vector<std::string> m_entries;  // NAME=value
};

}  // namespace QELTQuorvel
