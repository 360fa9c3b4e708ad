// Thread identifiers shared between kernel_time.cpp and kernel_threads.cpp, and the hook the
// parts above the kernel give for the end of a thread.
#pragma once

#include "posix/win32/win32_types.h"

namespace zrposix {

DWORD AllocateThreadId();
// Gives the calling thread the id its creator allocated (before anything asks for it).
void AdoptThreadId(DWORD id);

// Runs on every thread made by _beginthreadex once its start routine has ended, before its
// module is released and its handle signalled. One hook, given at static initialisation by the
// part that needs it (user32's windows end with their thread), so the kernel calls upwards
// without including the part above it.
using ThreadEndHook = void (*)();
void SetThreadEndHook(ThreadEndHook hook) noexcept;

}  // namespace zrposix
