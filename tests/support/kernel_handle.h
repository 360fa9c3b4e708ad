// Closes a kernel handle when it goes out of scope; Win32 names only, so the tests that use it
// also build for Windows.
#pragma once

#include "zr_platform.h"

namespace zrtest {

class KernelHandle {
public:
    explicit KernelHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~KernelHandle() {
        if (m_handle != nullptr) CloseHandle(m_handle);
    }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

}  // namespace zrtest
