// _waccess: existence and permission test on a wide path. Reports through errno, as the C
// runtime does (ENOENT, EACCES, EINVAL), and leaves the last error alone.

#include <unistd.h>

#include <cerrno>
#include <string>

#include "posix/kernel/kernel_errors.h"
#include "posix/kernel/path_names.h"
#include "posix/win32/win32_crt.h"

extern "C" int __cdecl _waccess(const wchar_t* path, int mode) {
    return zrposix::NoThrow(-1, [&]() -> int {
        if (path == nullptr || (mode & ~6) != 0) {
            errno = EINVAL;
            return -1;
        }
        int how = F_OK;
        if (mode & 2) how |= W_OK;
        if (mode & 4) how |= R_OK;
        std::string utf8 = zrposix::ToNativePath(path);
        if (::access(utf8.c_str(), how) != 0) {
            if (errno != ENOENT && errno != EACCES) errno = errno == ENOTDIR ? ENOENT : EACCES;
            return -1;
        }
        return 0;
    });
}
