// Replaces the platform's _waccess for the test program (the library is linked statically into it,
// so its calls bind here first) to make a directory appear between the library's existence test
// and its creation. Every other path goes to the platform's own _waccess.
#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "inet_double.h"
#include "alloc_exempt.h"
#include "posix/win32/win32_crt.h"

namespace {

std::mutex g_accessMutex;
std::set<std::wstring>& Armed() {
    static std::set<std::wstring> paths;
    return paths;
}

}  // namespace

void inetdouble::CreateBehindAccess(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(g_accessMutex);
    Armed().insert(path);
}

extern "C" int __cdecl _waccess(const wchar_t* path, int mode) {
    inetdouble::AllocExempt exempt;
    using Real = int (*)(const wchar_t*, int);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "_waccess"));
    if (path) {
        std::lock_guard<std::mutex> guard(g_accessMutex);
        auto it = Armed().find(path);
        if (it != Armed().end()) {
            Armed().erase(it);
            std::error_code ignored;
            std::filesystem::create_directory(std::filesystem::path(std::wstring(path)), ignored);
            errno = ENOENT;
            return -1;
        }
    }
    if (!real) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, mode);
}
