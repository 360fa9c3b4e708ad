// Calls on names rather than handles: deleting files, making and removing directories, attributes.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kernel_errors.h"
#include "kernel_share_registry.h"
#include "path_names.h"

namespace {

using zrposix::ErrnoOp;
using zrposix::Fail;

// False (with ERROR_PATH_NOT_FOUND or ERROR_INVALID_PARAMETER) for a name that names nothing.
bool ToPath(LPCWSTR name, std::string& path) {
    if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, false);
    if (*name == L'\0') return Fail(ERROR_PATH_NOT_FOUND, false);
    path = zrposix::ToNativePath(name);
    return true;
}

}  // namespace

extern "C" {

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        std::string path;
        if (!ToPath(lpFileName, path)) return FALSE;
        zrposix::ShareRegistry& registry = zrposix::ShareRegistry::Instance();
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) return zrposix::FailWithErrno(errno, ErrnoOp::kGeneric, &path), FALSE;
        if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED, FALSE);
        const zrposix::FileKey key{info.st_dev, info.st_ino};
        // Marked while unlink() runs outside the mutex: an open of the file meanwhile is refused, as
        // Windows refuses opening a file whose deletion is pending.
        if (!registry.BeginDelete(key)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
        int result = ::unlink(path.c_str());
        int err = errno;
        registry.EndDelete(key);
        if (result != 0) return zrposix::FailWithErrno(err, ErrnoOp::kGeneric, &path), FALSE;
        return TRUE;
    });
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        std::string path;
        if (!ToPath(lpPathName, path)) return FALSE;
        if (::mkdir(path.c_str(), 0777) != 0) return zrposix::FailWithErrno(errno, ErrnoOp::kDirCreate, &path), FALSE;
        return TRUE;
    });
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    return zrposix::NoThrow(FALSE, [&]() -> BOOL {
        std::string path;
        if (!ToPath(lpPathName, path)) return FALSE;
        if (::rmdir(path.c_str()) != 0) {
            int err = errno;
            // Windows names a file passed as a directory an invalid directory name.
            struct stat info;
            if (err == ENOTDIR && ::stat(path.c_str(), &info) == 0) return Fail(ERROR_DIRECTORY, FALSE);
            return zrposix::FailWithErrno(err, ErrnoOp::kGeneric, &path), FALSE;
        }
        return TRUE;
    });
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    return zrposix::NoThrow(DWORD(INVALID_FILE_ATTRIBUTES), [&]() -> DWORD {
        std::string path;
        if (!ToPath(lpFileName, path)) return INVALID_FILE_ATTRIBUTES;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0)
            return zrposix::FailWithErrno(errno, ErrnoOp::kGeneric, &path), INVALID_FILE_ATTRIBUTES;
        return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    });
}

}  // extern "C"
