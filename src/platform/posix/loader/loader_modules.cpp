// Module handles and file names: GetModuleHandleW/ExW, GetModuleFileNameW.
#include "loader_modules.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <string_view>

#include "posix/kernel/kernel_errors.h"
#include "posix/kernel/path_names.h"
#include "zr_text.h"
#include "posix/win32/win32_kernel.h"

namespace zrposix::loader {
namespace {

// Maps between module handles, addresses and file paths by asking the dynamic loader, and builds
// the Win32 module calls on that. A handle is the base address dladdr reports, so ModuleAt is the
// common route from an address, a matched name or a loaded segment to an HMODULE. The program
// itself takes a separate path: its handle comes from the auxiliary vector and its file name from
// /proc/self/exe. The exported calls report failure through SetLastError together with a null,
// FALSE or zero result.
std::string Absolute(const char* path) {
    if (path == nullptr || *path == '\0') return {};
    if (*path == '/') return path;
    // realpath allocates its result with malloc, hence the free deleter. A relative path is
    // resolved against the current directory at the time of the call; if that fails, the path is
    // returned as given.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path, nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string(path);
}

std::string ProgramPath() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    // readlink adds no terminator and cuts a long target silently, so a result that fills the
    // buffer counts as truncated. With a PATH_MAX of 4096, a length of 4095 is accepted and 4096
    // gives an empty string.
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(length));
    return path;
}

// "/usr/lib/libz.so" gives "libz.so", and a path without a slash is returned whole. The view
// points into the argument's characters, which must outlive it.
std::string_view BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct NameSearch {
    std::string name;
    HMODULE found = nullptr;
};

// The first loaded object whose path, or file name, equals the name searched for.
int MatchLoadedObject(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<NameSearch*>(data);
    // Returning 0 lets dl_iterate_phdr go on to the next object; a nonzero value stops it.
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;  // the program
    const std::string_view path(info->dlpi_name);
    if (path != search->name && BaseName(path) != search->name) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
        // Load bias plus p_vaddr is an address inside the mapped object. Passing it through
        // ModuleAt yields the same base that address lookups give, so handles found by name and by
        // address compare equal.
        search->found = ModuleAt(reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
        return search->found != nullptr ? 1 : 0;
    }
    return 0;
}

}  // namespace

HMODULE ProgramModule() {
    // AT_PHDR is the address of the program's own headers in memory, which lies within its
    // mapping. The static is initialised once, even with concurrent first calls.
    static const HMODULE program = ModuleAt(reinterpret_cast<const void*>(::getauxval(AT_PHDR)));
    return program;
}

HMODULE ModuleAt(const void* address) {
    Dl_info info;
    if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}

// An address inside a module is not a handle: for base + 0x10, ModuleAt returns the base, which
// differs from the argument.
bool IsModule(HMODULE module) {
    return module != nullptr && ModuleAt(module) == module;
}

std::string ModulePath(HMODULE module) {
    // dladdr may name the program as it was started, possibly by a relative path, so the /proc
    // link is used instead.
    if (module == ProgramModule()) return ProgramPath();
    Dl_info info;
    if (module == nullptr || ::dladdr(module, &info) == 0 || info.dli_fbase != module) return {};
    return Absolute(info.dli_fname);
}

std::string PlatformPath() {
    return ModulePath(ModuleAt(reinterpret_cast<const void*>(&PlatformPath)));
}

// The aliases are already lower case, so only the caller's text is folded; the size check keeps
// alias[i] in range. L"VERSION.DLL" matches the first alias, L"version.dl" neither. The name must
// not be null.
bool IsVersionLibraryName(LPCWSTR name) {
    const std::wstring_view text(name);
    for (std::wstring_view alias : {std::wstring_view(L"version.dll"), std::wstring_view(L"version")}) {
        if (text.size() != alias.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < text.size() && same; ++i) {
            same = std::towlower(static_cast<wint_t>(text[i])) == static_cast<wint_t>(alias[i]);
        }
        if (same) return true;
    }
    return false;
}

}  // namespace zrposix::loader

using namespace zrposix::loader;

extern "C" {

ZRPLATFORM_API HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    return zrposix::NoThrow(HMODULE(nullptr), [&]() -> HMODULE {
        if (lpModuleName == nullptr) return ProgramModule();
        // The version API lives in this library, so its Windows name is answered with the
        // library's own handle before any search by file name.
        if (IsVersionLibraryName(lpModuleName)) return ModuleAt(reinterpret_cast<const void*>(&GetModuleHandleW));
        try {
            NameSearch search{zrposix::ToNativePath(lpModuleName)};
            const std::string program = ModulePath(ProgramModule());
            // The loader callback skips the unnamed entry for the program, so the program has to
            // be matched here. Both its full path and its bare file name count, compared
            // case-sensitively.
            if (!search.name.empty() && (search.name == program || search.name == BaseName(program))) {
                return ProgramModule();
            }
            if (!search.name.empty()) ::dl_iterate_phdr(&MatchLoadedObject, &search);
            if (search.found != nullptr) return search.found;
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    });
}

ZRPLATFORM_API BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        if (phModule == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        *phModule = nullptr;
        const bool byAddress = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0;
        // With the FROM_ADDRESS flag the name parameter is an address to look up and is not read
        // as a string.
        HMODULE module = byAddress ? ModuleAt(static_cast<const void*>(lpModuleName)) : GetModuleHandleW(lpModuleName);
        if (module == nullptr) {
            // GetModuleHandleW has said why.
            if (byAddress) SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        // A pinned module is never unloaded while the process runs, so it needs no reference.
        const DWORD noReference = GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_PIN;
        // The reference is taken before the handle is stored, so a failure here leaves *phModule
        // null.
        if ((dwFlags & noReference) == 0 && !AddReference(module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        *phModule = module;
        return TRUE;
    });
}

ZRPLATFORM_API DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    return zrposix::NoThrow(DWORD(0), [&]() -> DWORD {
        const HMODULE module = hModule == nullptr ? ProgramModule() : hModule;
        if (!IsModule(module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        std::wstring path;
        try {
            path = zrtext::FromUtf8(ModulePath(module));
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        if (path.empty()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // A null buffer is accepted with a size of zero; that call ends below with
        // ERROR_INSUFFICIENT_BUFFER and a result of 0.
        if (lpFilename == nullptr && nSize > 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // The comparison is strict to leave room for the terminator. For a path of 10 characters,
        // nSize 11 copies everything and returns 10; nSize 10 copies 9 characters plus a
        // terminator, sets ERROR_INSUFFICIENT_BUFFER and also returns 10. A result equal to nSize
        // therefore means truncation.
        if (path.size() < nSize) {
            std::wmemcpy(lpFilename, path.c_str(), path.size() + 1);
            return static_cast<DWORD>(path.size());
        }
        if (nSize > 0) {
            std::wmemcpy(lpFilename, path.c_str(), nSize - 1);
            lpFilename[nSize - 1] = L'\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    });
}

// Has no effect: the entry code in module_entry.cpp passes DllMain process attach and detach, not
// thread notices.
ZRPLATFORM_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
}

}  // extern "C"
