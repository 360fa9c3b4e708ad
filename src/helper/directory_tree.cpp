#include "helper/directory_tree.h"

#include "helper/trace.h"
#include "zr_platform.h"

namespace {
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

// Each prefix that ends before a separator is a directory to have. A leading separator is the
// root where the platform has one ('/' on POSIX) and is refused elsewhere (a path from the
// current drive's root, or a UNC path). A directory that someone else creates between the
// existence test and our creation counts as made.
bool CreateDirectoryTree(std::wstring path) {
    if (path.empty()) return false;
    if (!IsSeparator(path.back())) path.push_back(L'\\');
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!IsSeparator(path[i])) continue;
        std::wstring prefix = path.substr(0, i);
        if (prefix.empty()) {
            if (ZRLeadingSeparatorIsRoot) continue;
            return false;
        }
        if (_waccess(prefix.c_str(), 0) != 0 && !CreateDirectoryW(prefix.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            ZR_TRACE(ZRTrace::Starting(), L"directory ", prefix, L" not created (error ", GetLastError(), L")");
            return false;
        }
    }
    return true;
}
