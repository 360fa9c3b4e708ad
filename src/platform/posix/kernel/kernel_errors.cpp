// Per-thread last error and the translation of errno into Win32 error codes.

#include "kernel_errors.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// Holds one last-error code per thread, so a failure on one thread never disturbs another's.
// FailWithErrno stores what Translate makes of an errno value, SetLastError stores a code as
// given, and GetLastError reads it without clearing it.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// ENOENT names the file when its directory exists, else the path (as Windows reports it).
bool ParentIsDirectory(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return true;  // relative name in the working directory
    // For "/a" the slash is at 0 and substr would give an empty path, so the root is named
    // outright; "/a/b" gives "/a".
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat info;
    // This stat may overwrite errno, which does no harm because Translate works on its own copy in
    // err.
    return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

DWORD Translate(int err, zrposix::ErrnoOp op, const std::string* path) {
    using zrposix::ErrnoOp;
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOENT:
        if (op == ErrnoOp::kDirCreate) return ERROR_PATH_NOT_FOUND;
        // Without a path the parent can't be checked, so the file is reported missing; "/x/y"
        // gives ERROR_PATH_NOT_FOUND when "/x" is absent.
        return (path == nullptr || ParentIsDirectory(*path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ELOOP: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return op == ErrnoOp::kDirCreate ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ETXTBSY:
    case EBUSY: return ERROR_SHARING_VIOLATION;
    // On Linux EOPNOTSUPP has the same value, so a separate case for it would not compile.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
    }
}

}  // namespace

namespace zrposix {

DWORD FailWithErrno(int err, ErrnoOp op, const std::string* utf8Path) {
    DWORD code = Translate(err, op, utf8Path);
    // An err of 0 stores ERROR_SUCCESS, clearing any earlier error.
    t_lastError = code;
    return code;
}

}  // namespace zrposix

extern "C" {

DWORD WINAPI GetLastError() noexcept { return t_lastError; }

void WINAPI SetLastError(DWORD dwErrCode) noexcept { t_lastError = dwErrCode; }

}  // extern "C"
