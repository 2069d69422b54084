// The number of handles this process holds, for tests that check that a
// sequence of operations leaves none behind. Read from the system's handle table
// (extended handle information), since Wine answers GetProcessHandleCount with 0;
// -1 when the table cannot be read. For tests only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace testsupport {

inline long processHandleCount() {
    struct Entry {
        void* object;
        ULONG_PTR processId;
        ULONG_PTR handle;
        ULONG access;
        USHORT creatorBackTrace;
        USHORT type;
        ULONG attributes;
        ULONG reserved;
    };
    struct TableHeader {
        ULONG_PTR count;
        ULONG_PTR reserved;
    };
    using Query = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    constexpr ULONG kExtendedHandleInformation = 64;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return -1;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        ULONG length = 0;
        const LONG status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length);
        if (status == kInfoLengthMismatch && buffer.size() < (1u << 28)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) return -1;
        break;
    }
    const auto* header = reinterpret_cast<const TableHeader*>(buffer.data());
    const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + sizeof(TableHeader));
    long n = 0;
    for (ULONG_PTR i = 0; i < header->count; ++i) {
        if (entries[i].processId == GetCurrentProcessId()) ++n;
    }
    return n;
}

}  // namespace testsupport
