// Small helpers for tests that run code on threads made by _beginthreadex.
#pragma once

#include <functional>
#include <memory>

#include "kernel_handle.h"
#include "zr_platform.h"

namespace zrtest {

inline unsigned __stdcall RunFunction(void* arg) {
    std::unique_ptr<std::function<unsigned()>> body(static_cast<std::function<unsigned()>*>(arg));
    return (*body)();
}

// Runs `body` on a new thread; the result is the thread's exit code. Returns the thread handle
// (null on failure); the caller closes it.
inline HANDLE StartThread(std::function<unsigned()> body) {
    auto* owned = new std::function<unsigned()>(std::move(body));
    unsigned id = 0;
    std::uintptr_t handle = _beginthreadex(nullptr, 0, RunFunction, owned, 0, &id);
    if (handle == 0) delete owned;
    return reinterpret_cast<HANDLE>(handle);
}

using Handle = zrtest::KernelHandle;

}  // namespace zrtest
