// LoadLibraryW / GetProcAddress / FreeLibrary over dlopen, dlsym and dlclose.
//
// The registry counts the references that LoadLibraryW and GetModuleHandleExW took on each
// module, with the dlopen handle that releases them; each reference is one dlopen, and
// FreeLibrary undoes one with dlclose. The registry's mutex is a leaf: dlopen, dlsym and
// dlclose run outside it. LoadLibraryW's dlopen and FreeLibrary's dlclose hold the loader mutex,
// the dynamic loader's own serialisation made visible: an unload on one thread (its static
// destructors) comes before a load of the same module on another (its static constructors, at the
// same addresses), and the thread sanitizer sees that order too. The opens that only add a
// reference to a loaded module (RTLD_NOLOAD) run nothing of it and do not take the mutex, so
// they may be made under a lock that a module's teardown takes.
#include <dlfcn.h>
#include <link.h>

#include <mutex>
#include <unordered_map>

#include "loader_modules.h"
#include "posix/kernel/kernel_errors.h"
#include "posix/kernel/path_names.h"
#include "posix/win32/win32_kernel.h"

namespace zrposix::loader {
namespace {

struct Reference {
    void* handle = nullptr;  // from dlopen; the same for every reference of one object
    unsigned count = 0;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<HMODULE, Reference> modules;
};

Registry& State() {
    static Registry* const state = new Registry;  // used by FreeLibrary from static destructors
    return *state;
}

// Recursive: a module's constructors and destructors, run inside dlopen and dlclose, may load
// and free modules themselves.
std::recursive_mutex& LoaderMutex() {
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

void CloseLibrary(void* handle) {
    std::lock_guard<std::recursive_mutex> guard(LoaderMutex());
    ::dlclose(handle);
}

HMODULE ModuleOfHandle(void* handle) {
    link_map* map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    return ModuleAt(map->l_ld);
}

// Records a reference that `handle` holds; on failure the reference is given back.
HMODULE Register(void* handle) {
    const HMODULE module = ModuleOfHandle(handle);
    if (module != nullptr) {
        try {
            std::lock_guard<std::mutex> guard(State().mutex);
            Reference& reference = State().modules[module];
            reference.handle = handle;
            ++reference.count;
            return module;
        } catch (const std::bad_alloc&) {
            ::dlclose(handle);
            throw;  // the exported call reports it
        }
    }
    ::dlclose(handle);
    return nullptr;
}

void* HandleOf(HMODULE module) {
    std::lock_guard<std::mutex> guard(State().mutex);
    auto it = State().modules.find(module);
    return it == State().modules.end() ? nullptr : it->second.handle;
}

}  // namespace

bool AddReference(HMODULE module) {
    const std::string path = ModulePath(module);
    if (path.empty()) return false;
    void* handle = ::dlopen(module == ProgramModule() ? nullptr : path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return handle != nullptr && Register(handle) == module;
}

}  // namespace zrposix::loader

using namespace zrposix::loader;

extern "C" {

ZRPLATFORM_API HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    return zrposix::NoThrow(HMODULE(nullptr), [&]() -> HMODULE {
        if (lpLibFileName == nullptr || *lpLibFileName == L'\0') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::lock_guard<std::recursive_mutex> guard(LoaderMutex());
        void* handle = nullptr;
        try {
            const std::string path =
                IsVersionLibraryName(lpLibFileName) ? PlatformPath() : zrposix::ToNativePath(lpLibFileName);
            if (!path.empty()) handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        } catch (const std::bad_alloc&) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        const HMODULE module = handle == nullptr ? nullptr : Register(handle);
        if (module == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
        return module;
    });
}

ZRPLATFORM_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    return zrposix::NoThrow(FARPROC(nullptr), [&]() -> FARPROC {
        const HMODULE module = hModule == nullptr ? ProgramModule() : hModule;
        if (!IsModule(module)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        if (reinterpret_cast<ULONG_PTR>(lpProcName) < 0x10000) {  // null or an ordinal
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        void* handle = HandleOf(module);
        void* temporary = nullptr;
        if (handle == nullptr) {  // a module this layer did not load: look it up for this call only
            const std::string path = ModulePath(module);
            temporary = ::dlopen(module == ProgramModule() ? nullptr : path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            handle = temporary;
        }
        void* symbol = handle == nullptr ? nullptr : ::dlsym(handle, lpProcName);
        // dlsym also searches the module's dependencies; a module exports only its own functions.
        if (symbol != nullptr && ModuleAt(symbol) != module) symbol = nullptr;
        if (temporary != nullptr) ::dlclose(temporary);
        if (symbol == nullptr) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<FARPROC>(symbol);
    });
}

ZRPLATFORM_API BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        void* handle = nullptr;
        {
            std::lock_guard<std::mutex> guard(State().mutex);
            auto it = State().modules.find(hLibModule);
            if (it != State().modules.end()) {
                handle = it->second.handle;
                if (--it->second.count == 0) State().modules.erase(it);
            }
        }
        if (handle == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        CloseLibrary(handle);
        return TRUE;
    });
}

}  // extern "C"
