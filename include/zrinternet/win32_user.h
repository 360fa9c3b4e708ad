// The user32 subset for the POSIX build: message-only windows and their message queues,
// implemented in libzrplatform (user_*.cpp) so that the library and its application share one
// window registry. The calls that return a Win32 BOOL return int (non-zero for TRUE).
//
// A window belongs to the thread that created it and its messages go to that thread's queue;
// only message-only windows (parent HWND_MESSAGE) exist. HWNDs are handles of a table, so a
// destroyed window's HWND fails cleanly. Posting order is kept per queue; the messages of a
// window that is destroyed are discarded. A thread's windows are destroyed when it ends.
#ifndef ZRINTERNET_WIN32_USER_H
#define ZRINTERNET_WIN32_USER_H

#include "win32_types.h"

#define WM_NULL 0x0000u
#define WM_QUIT 0x0012u
#define WM_USER 0x0400u

#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))

// PeekMessageW: leave the message in the queue, or take it out.
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

struct HMENU__;
typedef HMENU__* HMENU;
struct HICON__;
typedef HICON__* HICON;
typedef HICON HCURSOR;
struct HBRUSH__;
typedef HBRUSH__* HBRUSH;
typedef WORD ATOM;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

// Only lpfnWndProc and lpszClassName are used; the other fields exist so that code that fills
// the structure compiles unchanged.
struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};

extern "C" {

// Window classes are optional: a window of an unregistered class name has no window procedure.
ZRPLATFORM_API ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass);
ZRPLATFORM_API int WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);

// Only hWndParent == HWND_MESSAGE is supported (other parents: ERROR_NOT_SUPPORTED). The
// geometry, styles, menu, instance and lpParam are accepted and ignored.
ZRPLATFORM_API HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName,
                                           DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                                           HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                                           LPVOID lpParam);
// Only the creating thread may destroy a window (others: ERROR_ACCESS_DENIED).
ZRPLATFORM_API int WINAPI DestroyWindow(HWND hWnd);
ZRPLATFORM_API int WINAPI IsWindow(HWND hWnd);

// From any thread. A window that is gone: FALSE with ERROR_INVALID_WINDOW_HANDLE.
ZRPLATFORM_API int WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// A thread message (hwnd null) to the queue of a thread that has one (else ERROR_INVALID_THREAD_ID).
ZRPLATFORM_API int WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// WM_QUIT for the calling thread, retrieved once no other message matches.
ZRPLATFORM_API void WINAPI PostQuitMessage(int nExitCode);

// hWnd null: every message of the calling thread; (HWND)-1: thread messages only; a window of
// the calling thread: that window's messages. Min and max 0: every message number. WM_QUIT
// passes every filter.
ZRPLATFORM_API int WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                                        UINT wRemoveMsg);
// Blocks until a message matches. 0 for WM_QUIT, -1 for an error (a null lpMsg, a filter window
// that is not one of the calling thread's), otherwise non-zero.
ZRPLATFORM_API int WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);

// Calls the procedure of the message's window class, if it has one; 0 otherwise.
ZRPLATFORM_API LRESULT WINAPI DispatchMessageW(const MSG* lpMsg);
// There is no keyboard input to translate: always FALSE.
ZRPLATFORM_API int WINAPI TranslateMessage(const MSG* lpMsg);
ZRPLATFORM_API LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

}  // extern "C"

#endif  // ZRINTERNET_WIN32_USER_H
