// GetModuleVersion: the fixed file version of a module, read through the version library.
#pragma once

#include "zr_platform.h"

// True with dwFileVersionMS / dwFileVersionLS of the module's VS_FIXEDFILEINFO.
bool GetModuleVersion(HMODULE module, DWORD& versionMS, DWORD& versionLS);
