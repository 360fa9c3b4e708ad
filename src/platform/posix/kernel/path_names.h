// Win32 path names on POSIX. Both '\' and '/' separate components, as on Windows: every call of
// the layer that takes a path turns each '\' into '/' before the name reaches the OS, so a path
// means the same in every call (and the same as on the Windows build).
#pragma once

#include <string>
#include <string_view>

namespace zrposix {

// The OS form of a Win32 path: '\' becomes '/', then UTF-8.
std::string ToNativePath(std::wstring_view path);

}  // namespace zrposix
