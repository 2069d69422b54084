// The number of threads of this process, for tests that check that what they
// started has ended.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

namespace testsupport {

// From a Toolhelp snapshot; -1 when none can be taken.
inline int threadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    }
    CloseHandle(snapshot);
    return n;
}

}  // namespace testsupport
