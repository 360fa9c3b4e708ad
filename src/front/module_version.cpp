// GetModuleVersion: loads the version library for each query, reads the module file's version
// data and releases everything it obtained on every path.
#include "front/module_version.h"

#include "counted_ptr.h"
#include "helper/owners.h"

namespace {
constexpr DWORD kModulePathChars = 260;

using GetFileVersionInfoSizeWFn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoWFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueWFn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, UINT*);

// GetProcAddress gives a generic function pointer; the caller names its real type.
template <class Fn>
Fn LookUp(HMODULE library, const char* name) {
    FARPROC proc = GetProcAddress(library, name);
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}
}  // namespace

bool GetModuleVersion(HMODULE module, DWORD& versionMS, DWORD& versionLS) {
    wchar_t path[kModulePathChars + 1] = {};
    if (GetModuleFileNameW(module, path, kModulePathChars) == 0) return false;

    ZRHelper::CUniqueLibrary version(LoadLibraryW(L"Version.dll"));
    if (!version) return false;
    auto getSize = LookUp<GetFileVersionInfoSizeWFn>(version.get(), "GetFileVersionInfoSizeW");
    auto getInfo = LookUp<GetFileVersionInfoWFn>(version.get(), "GetFileVersionInfoW");
    auto queryValue = LookUp<VerQueryValueWFn>(version.get(), "VerQueryValueW");
    if (getSize == nullptr || getInfo == nullptr || queryValue == nullptr) return false;

    DWORD size = getSize(path, nullptr);
    if (size == 0) return false;
    // Released before the library, being declared after it.
    zrbase::CCountedArray<BYTE> data(new BYTE[size]());
    if (!getInfo(path, 0, size, data.Get())) return false;
    LPVOID info = nullptr;
    UINT infoLength = 0;
    if (!queryValue(data.Get(), L"\\", &info, &infoLength) || info == nullptr) return false;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(info);
    versionMS = fixed->dwFileVersionMS;
    versionLS = fixed->dwFileVersionLS;
    return true;
}
