// What the loader calls share: finding modules by address, name and base, and their paths.
//
// An HMODULE is the base at which the dynamic loader mapped an object (dladdr's dli_fbase);
// a value is a module exactly when dladdr of it reports it as its own base, so a stale or
// forged HMODULE is recognised as such. Nothing here allocates a handle of its own.
#pragma once

#include <string>

#include "posix/win32/win32_loader.h"

namespace zrposix::loader {

HMODULE ProgramModule();
// The module containing `address`, or null.
HMODULE ModuleAt(const void* address);
bool IsModule(HMODULE module);
// The absolute UTF-8 path of a module's file; empty when it has none.
std::string ModulePath(HMODULE module);
// libzrplatform's own path: the module that implements the version API.
std::string PlatformPath();
// L"Version.dll" / L"version", in any letter case.
bool IsVersionLibraryName(LPCWSTR name);

// One more reference to a loaded module, released by FreeLibrary (false: not loaded). Throws
// std::bad_alloc out of memory.
bool AddReference(HMODULE module);

}  // namespace zrposix::loader
