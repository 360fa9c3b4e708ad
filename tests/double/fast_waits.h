// The shortening of the library's pacing and pause waits for test programs that walk many
// downloads (fast_waits.cpp sets it as the library's pacing seam): a wait of less than a second
// lasts a fiftieth of its time; waits of a second or more and infinite waits are unchanged.
#pragma once

#include "posix/win32/win32_kernel.h"

namespace inetdouble {

inline DWORD FastWaitMs(DWORD milliseconds) noexcept {
    return milliseconds > 0 && milliseconds < 1000 ? milliseconds / 50 + 1 : milliseconds;
}

}  // namespace inetdouble
