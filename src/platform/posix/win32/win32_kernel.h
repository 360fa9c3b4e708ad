// The kernel32 subset for the POSIX build: last error, events and waits, critical sections and
// condition variables, threads (with the forced-termination substitute), files and directories.
// Implemented in libzrplatform (kernel_*.cpp). Results and last-error codes are those of Windows.
#pragma once

#include <cstddef>

#include "win32_types.h"

// Error codes used by this layer beyond the common ones.
#define ERROR_GEN_FAILURE 31u
#define ERROR_DIRECTORY 267u
#define ERROR_TIMEOUT 1460u

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

// Thread exit code while the thread runs.
#define STILL_ACTIVE 259u

// File access, sharing, dispositions, attributes, seek methods.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_APPEND_DATA 0x00000004u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Overlapped I/O is not supported; the structure exists so that signatures match.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

// Inline opaque storage: initialising a critical section allocates nothing.
typedef struct _RTL_CRITICAL_SECTION {
    alignas(std::max_align_t) unsigned char storage[64];
} CRITICAL_SECTION;
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
typedef CRITICAL_SECTION* PCRITICAL_SECTION;

// Inline opaque storage as well; like Windows', a condition variable is never deleted.
typedef struct _RTL_CONDITION_VARIABLE {
    alignas(std::max_align_t) unsigned char storage[64];
} CONDITION_VARIABLE;
typedef CONDITION_VARIABLE* PCONDITION_VARIABLE;

namespace zrposix {

// Thrown by FreeLibraryAndExitThread on a thread made by _beginthreadex: its entry catches it,
// ends the thread with `code` and releases `module` after the thread's frames have unwound.
struct __attribute__((visibility("default"))) ThreadExit {
    HMODULE module;
    DWORD code;
};

}  // namespace zrposix

extern "C" {

// The calls marked noexcept are those the system never lets fail for want of memory: here they
// allocate nothing (objects get what they need when made) and throw nothing. The others that may
// allocate fail with ERROR_NOT_ENOUGH_MEMORY instead of throwing (zrposix::NoThrow).
ZRPLATFORM_API DWORD WINAPI GetLastError() noexcept;
ZRPLATFORM_API void WINAPI SetLastError(DWORD dwErrCode) noexcept;

ZRPLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject) noexcept;
// How many CloseHandle calls so far named no live object (closed, stale, forged; null is not
// counted). Here a stale value never names another object, but on Windows it may have been
// handed out again and the close would end someone else's handle: tests fail on any.
ZRPLATFORM_API DWORD ZRPlatformStaleHandleCloses() noexcept;

// Events. Named events are not supported (ERROR_NOT_SUPPORTED).
ZRPLATFORM_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                          BOOL bInitialState, LPCWSTR lpName);
ZRPLATFORM_API BOOL WINAPI SetEvent(HANDLE hEvent) noexcept;
ZRPLATFORM_API BOOL WINAPI ResetEvent(HANDLE hEvent) noexcept;

// Waits on events and thread handles. Wait-all is not supported (ERROR_NOT_SUPPORTED).
ZRPLATFORM_API DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) noexcept;
ZRPLATFORM_API DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                                   DWORD dwMilliseconds) noexcept;

// Critical sections: recursive.
ZRPLATFORM_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept;
ZRPLATFORM_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept;
ZRPLATFORM_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept;
ZRPLATFORM_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept;
ZRPLATFORM_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) noexcept;

// Condition variables, waited on with a critical section that the caller has entered once. A wait
// may end without a wake (the caller tests its condition again); one that times out returns FALSE
// with ERROR_TIMEOUT.
ZRPLATFORM_API void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable) noexcept;
ZRPLATFORM_API BOOL WINAPI SleepConditionVariableCS(PCONDITION_VARIABLE ConditionVariable,
                                                    PCRITICAL_SECTION CriticalSection, DWORD dwMilliseconds) noexcept;
ZRPLATFORM_API void WINAPI WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable) noexcept;
ZRPLATFORM_API void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable) noexcept;

ZRPLATFORM_API void WINAPI Sleep(DWORD dwMilliseconds) noexcept;
ZRPLATFORM_API DWORD WINAPI GetTickCount() noexcept;
ZRPLATFORM_API DWORD WINAPI GetCurrentThreadId() noexcept;

// The process's environment (the C library's). A value that fits nSize characters with its
// terminator is copied and its length returned; otherwise the size it needs, terminator included.
// A missing variable gives 0 and ERROR_ENVVAR_NOT_FOUND.
ZRPLATFORM_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);

// Threads. _beginthreadex is the C runtime's thread creator; its handle is waitable.
ZRPLATFORM_API std::uintptr_t __cdecl _beginthreadex(void* security, unsigned stack_size,
                                                      unsigned(__stdcall* start_address)(void*),
                                                      void* arglist, unsigned initflag,
                                                      unsigned* thrdaddr);
ZRPLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Releases one reference to hLibModule once the calling thread has left the module's code, and
// ends the thread with dwExitCode. Never returns.
[[noreturn]] ZRPLATFORM_API void WINAPI FreeLibraryAndExitThread(HMODULE hLibModule, DWORD dwExitCode);
// Notes, at exit() time, that the process is ending, so that threads no longer release their
// module references (FreeLibraryAndExitThread) while exit() runs the modules' teardown. Call
// right after the caller's exit-time teardown has been registered (a static's construction).
ZRPLATFORM_API void ZRPlatformWatchProcessExit();
// TRUE once that mark is set: exit() has begun and runs the modules' teardown while the other
// threads (the internet client's among them) still run.
ZRPLATFORM_API BOOL ZRPlatformProcessExiting();

// Files and directories. Paths are '/'-separated; a leading '/' is the root.
ZRPLATFORM_API HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                         LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                         DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                         HANDLE hTemplateFile);
ZRPLATFORM_API BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                     LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
ZRPLATFORM_API BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                    LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
ZRPLATFORM_API DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                           DWORD dwMoveMethod);
ZRPLATFORM_API BOOL WINAPI SetEndOfFile(HANDLE hFile);
ZRPLATFORM_API DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
ZRPLATFORM_API BOOL WINAPI FlushFileBuffers(HANDLE hFile);
ZRPLATFORM_API BOOL WINAPI DeleteFileW(LPCWSTR lpFileName);
ZRPLATFORM_API BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
ZRPLATFORM_API BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName);
ZRPLATFORM_API DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);

}  // extern "C"
