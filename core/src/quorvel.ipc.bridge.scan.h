// The envelope's bulk scans: runs of text passed over in groups of
// kScanGroupBytes while they hold no byte that needs work. Every byte of a
// payload is looked at by one of these on each side of the bridge, so they
// run on the widest byte compares the processor has (AVX-512, else AVX2,
// else the portable 16-byte vectors), chosen once at run time. Pure; any
// thread.
#pragma once

#include <cstddef>

namespace QELTQuorvel::ipc {

constexpr size_t kScanGroupBytes = 128;

// Bytes of the first whole groups from `p` on (at most `groups` of them)
// holding neither a quote, a backslash nor a byte up to carriage return:
// nothing there needs escaping. The group that stops it may still need
// nothing (a control byte other than the escaped five); its bytes are for
// the caller to look at.
size_t groupsWithoutEscapes(const char* p, size_t groups);

// The same for groups holding neither a quote nor a backslash: nothing there
// ends or escapes a string value.
size_t groupsWithoutQuoteOrBackslash(const char* p, size_t groups);

// Copies n bytes from `src` to `dst` (not overlapping) and gives what
// groupsWithoutQuoteOrBackslash would give for the copy's whole groups,
// looking at each group while it is copied rather than in a pass of its own.
size_t copyGroupsWithoutQuoteOrBackslash(char* dst, const char* src, size_t n);

}  // namespace QELTQuorvel::ipc
