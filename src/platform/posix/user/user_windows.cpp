// Creating, destroying and dispatching to message-only windows.
#include "user_registry.h"
#include "posix/kernel/kernel_errors.h"
#include "posix/win32/win32_kernel.h"

using namespace zrposix::user;

extern "C" {

// Creates message-only windows, destroys them and calls their window procedures. A window is an
// entry in the shared handle table tied to its creator's queue, and it is also recorded in that
// thread's own list so that it is destroyed when the thread ends. Destroying and dispatching are
// reserved for the owning thread, tested by comparing queues.
ZRPLATFORM_API HWND WINAPI CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR, DWORD, int, int, int, int,
                                           HWND hWndParent, HMENU, HINSTANCE, LPVOID) {
    return zrposix::NoThrow(HWND(nullptr), [&]() -> HWND {
        if (hWndParent != HWND_MESSAGE) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return nullptr;
        }
        bool found = false;
        const WNDPROC proc = ClassProcedure(lpClassName, found);
        // An unregistered name is accepted and gives a window without a procedure, whereas an
        // unregistered atom such as 0xC005 is refused.
        if (lpClassName == nullptr || (!found && reinterpret_cast<ULONG_PTR>(lpClassName) < 0x10000)) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        try {
            auto queue = CurrentQueue();
            if (!queue) throw std::bad_alloc();
            auto hwnd = static_cast<HWND>(WindowTable().Insert(std::make_shared<Window>(queue, proc)));
            if (hwnd == nullptr) throw std::bad_alloc();
            try {
                AdoptWindow(hwnd);
            } catch (const std::bad_alloc&) {
                // Without this rollback a failed AdoptWindow would leave a window in the table
                // that the end of the thread does not clean up.
                WindowTable().Remove(hwnd);
                throw;
            }
            return hwnd;
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    });
}

ZRPLATFORM_API BOOL WINAPI DestroyWindow(HWND hWnd) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        auto window = WindowTable().Lookup(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // ExistingCurrentQueue does not create a queue; a thread without one gets null here, which
        // matches no window.
        if (window->queue != ExistingCurrentQueue()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        DestroyWindowOf(hWnd, window);
        // Takes the handle off the thread's list, so the cleanup at thread end does not visit it
        // again.
        ForgetWindow(hWnd);
        return TRUE;
    });
}

// For a window of another thread the answer can be out of date by the time it is used.
ZRPLATFORM_API BOOL WINAPI IsWindow(HWND hWnd) {
    return WindowTable().Lookup(hWnd) ? TRUE : FALSE;
}

ZRPLATFORM_API LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    // Thread messages have no window and so no procedure to call; the message loop must handle
    // them itself.
    if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
    auto window = WindowTable().Lookup(lpMsg->hwnd);
    if (!window || window->queue != ExistingCurrentQueue()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (window->proc == nullptr) return 0;
    // No lock is held here, so the procedure may post messages or destroy its own window; the
    // local shared_ptr keeps the Window object alive until the call returns.
    return window->proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// FALSE tells the caller that no character message was produced.
ZRPLATFORM_API BOOL WINAPI TranslateMessage(const MSG*) {
    return FALSE;
}

ZRPLATFORM_API LRESULT WINAPI DefWindowProcW(HWND, UINT, WPARAM, LPARAM) {
    return 0;
}

}  // extern "C"
