// Reads the version note of a module file (see version_note.h) without loading the module.
#pragma once

#include <cstdint>
#include <string>

#include "posix/win32/win32_version.h"

namespace zrposix {

struct ModuleVersion {
    std::uint16_t fields[4] = {0, 0, 0, 0};  // major, minor, patch, build
    std::string description;                // UTF-8
};

// ERROR_SUCCESS, or the Win32 error that the version calls report for this file: the open
// error, ERROR_BAD_FORMAT for a file that is not well-formed ELF (also a truncated one), or
// ERROR_RESOURCE_TYPE_NOT_FOUND when the file has no version note.
DWORD ReadModuleVersion(const std::string& utf8Path, ModuleVersion& version);

}  // namespace zrposix
