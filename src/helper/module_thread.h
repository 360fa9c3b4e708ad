// A thread for work that outlives the call that starts it (the task reaper, the pass closer):
// it holds a reference to this module while it runs the module's code. The reference is taken
// before the thread is made and dropped by the thread itself once it has left the module's code
// (FreeLibraryAndExitThread), so an unload never pulls the code from under it, and a thread that
// has ended keeps nothing loaded.
#pragma once

#include "helper/owners.h"
#include "zr_platform.h"

namespace ZRHelper {

// The thread entry: runs (object->*Body)(), then ends through FreeLibraryAndExitThread.
template <class T, void (T::*Body)()>
unsigned __stdcall ModuleThreadEntry(void* object) {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleThreadEntry<T, Body>), &module);
    (static_cast<T*>(object)->*Body)();
    // Drops the reference that StartModuleThread took, after leaving the module's code.
    FreeLibraryAndExitThread(module, 0);
    return 0;
}

// Runs (object->*Body)() on a new thread that holds a module reference. The thread's handle, or
// an empty owner when no reference or no thread could be made (out of memory included).
template <class T, void (T::*Body)()>
CUniqueThread StartModuleThread(T* object, unsigned* threadId = nullptr) noexcept {
    CUniqueLibrary module;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&ModuleThreadEntry<T, Body>), module.put())) {
        return CUniqueThread();
    }
    uintptr_t thread = 0;
    try {
        thread = _beginthreadex(nullptr, 0, &ModuleThreadEntry<T, Body>, object, 0, threadId);
    } catch (...) {
        return CUniqueThread();
    }
    if (thread == 0) return CUniqueThread();
    // The thread releases the reference once it has left the module's code.
    module.release();
    return CUniqueThread(reinterpret_cast<HANDLE>(thread));
}

}  // namespace ZRHelper
