#include <windows.h>

#include "handle_count.h"

namespace {

// Wine reports no handle count; its processes hold their sockets and files as Unix descriptors,
// which its drive Z: (the Unix root) lists under \proc\self\fd.
int UnixDescriptorCount() {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(L"Z:\\proc\\self\\fd\\*", &found);
    if (find == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    do {
        if (found.cFileName[0] != L'.') ++count;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

}  // namespace

int ZrProcessHandleCount() {
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return static_cast<int>(count);
    return UnixDescriptorCount();
}
