// Thread identifiers shared between kernel_time.cpp and kernel_threads.cpp.
#pragma once

#include "posix/win32/win32_types.h"

namespace zrposix {

DWORD AllocateThreadId();
// Gives the calling thread the id its creator allocated (before anything asks for it).
void AdoptThreadId(DWORD id);

}  // namespace zrposix
