// Helpers of the application-side platform tests: threads through _beginthreadex and owners
// for kernel handles and windows, in Win32 names only, so the tests also build for Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kernel_handle.h"
#include "zr_platform.h"

namespace apptest {

using Handle = zrtest::KernelHandle;

// Runs `body` on a new thread and waits for its end when it goes out of scope.
class Thread {
public:
    explicit Thread(std::function<void()> body) {
        auto* owned = new std::function<void()>(std::move(body));
        unsigned id = 0;
        const std::uintptr_t handle = _beginthreadex(nullptr, 0, &Run, owned, 0, &id);
        if (handle == 0) delete owned;
        m_handle = reinterpret_cast<HANDLE>(handle);
        m_id = id;
    }
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Started() const { return m_handle != nullptr; }
    DWORD Id() const { return m_id; }
    // True when the thread ended within `ms`.
    bool Join(DWORD ms = 10000) {
        if (m_handle == nullptr) return true;
        if (WaitForSingleObject(m_handle, ms) != WAIT_OBJECT_0) return false;
        CloseHandle(m_handle);
        m_handle = nullptr;
        return true;
    }

private:
    static unsigned __stdcall Run(void* arg) {
        std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
        (*body)();
        return 0;
    }

    HANDLE m_handle = nullptr;
    DWORD m_id = 0;
};

// A message-only window of the calling thread, destroyed at scope end if it still exists.
class MessageWindow {
public:
    explicit MessageWindow(LPCWSTR className = L"STATIC")
        : m_hwnd(CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)) {}
    ~MessageWindow() {
        if (m_hwnd != nullptr && IsWindow(m_hwnd)) DestroyWindow(m_hwnd);
    }
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    HWND get() const { return m_hwnd; }

private:
    HWND m_hwnd;
};

inline std::wstring Widen(const char* ascii) {
    std::wstring text;
    for (; *ascii != '\0'; ++ascii) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*ascii)));
    return text;
}

}  // namespace apptest
