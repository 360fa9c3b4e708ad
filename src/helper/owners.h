// The owners of the Win32 kinds the library holds, each a CUniqueOwner (base/unique_owner.h).
// Kernel objects (events, threads), modules, windows, BSTRs and internet handles are invalid at
// null; a file handle is invalid at INVALID_HANDLE_VALUE, as CreateFileW fails with it.
#pragma once

#include "unique_owner.h"
#include "zr_platform.h"

namespace ZRHelper {

struct CHandleCloser {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
struct CLibraryCloser {
    void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
struct CWindowCloser {
    void operator()(HWND window) const noexcept { DestroyWindow(window); }
};
struct CBstrCloser {
    void operator()(BSTR text) const noexcept { SysFreeString(text); }
};
struct CInternetCloser {
    void operator()(HINTERNET handle) const noexcept { InternetCloseHandle(handle); }
};

// A file handle: INVALID_HANDLE_VALUE is not a constant expression, hence traits of its own.
struct CFileTraits {
    using type = HANDLE;
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void Close(HANDLE handle) noexcept { CloseHandle(handle); }
};

using CUniqueHandle = zrbase::CUniqueNull<HANDLE, CHandleCloser>;
using CUniqueEvent = CUniqueHandle;
using CUniqueThread = CUniqueHandle;
using CUniqueFile = zrbase::CUniqueOwner<CFileTraits>;
using CUniqueLibrary = zrbase::CUniqueNull<HMODULE, CLibraryCloser>;
using CUniqueWindow = zrbase::CUniqueNull<HWND, CWindowCloser>;
using CUniqueBstr = zrbase::CUniqueNull<BSTR, CBstrCloser>;
using CUniqueInternet = zrbase::CUniqueNull<HINTERNET, CInternetCloser>;

}  // namespace ZRHelper
