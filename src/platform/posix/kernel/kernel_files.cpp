// CreateFileW and the calls on an open file handle (read, write, seek, size, truncate, flush).
// No call into the file system runs under the share registry's mutex (see OpenChecked).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "descriptor.h"
#include "kernel_errors.h"
#include "kernel_file_object.h"
#include "path_names.h"

namespace zrposix {

FileObject::~FileObject() {
    // The descriptor goes first, so that when the registry drops the last writer's lock no
    // descriptor of ours still holds it.
    ::close(m_fd);
    ShareRegistry::Instance().Unregister(m_key, m_registration);
}

}  // namespace zrposix

namespace {

using zrposix::Fail;
using zrposix::FileKey;
using zrposix::FileObject;
using zrposix::ShareRegistry;

int OpenFlags(DWORD access, DWORD disposition) {
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
    else if (access & GENERIC_WRITE) flags |= O_WRONLY;
    else flags |= O_RDONLY;
    // Append-only access: every write goes to the end, also between processes.
    if (access & FILE_APPEND_DATA) flags |= O_APPEND;
    if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) flags |= O_CREAT;
    return flags;
}

struct OpenRequest {
    std::string path;
    DWORD access;
    DWORD share;
    DWORD disposition;
};

// The checks that Windows makes on an existing name before opening it. Under the registry mutex.
DWORD CheckExisting(const OpenRequest& request, const struct stat& info) {
    if (request.disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
    if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
    FileKey key{info.st_dev, info.st_ino};
    if (!ShareRegistry::Instance().CompatibleLocked(key, request.access, request.share)) return ERROR_SHARING_VIOLATION;
    return ERROR_SUCCESS;
}

// Opens, checks and registers. The registry mutex is held only for the share checks and the
// registration, never across a call into the file system (an open() of a FIFO without reader or
// on a stalled mount blocks without limit, and other files' opens and closes must go on). The
// name is checked before open(), so a refused open has no effect on the file, and the opened file
// is checked again and registered in one step, so a file that another open refuses to share is
// never truncated. On success returns the object; on failure null with last error set.
std::shared_ptr<FileObject> OpenChecked(const OpenRequest& request, bool& existed) {
    ShareRegistry& registry = ShareRegistry::Instance();
    struct stat before;
    existed = ::stat(request.path.c_str(), &before) == 0;
    if (existed) {
        DWORD error = ERROR_SUCCESS;
        {
            std::lock_guard<std::mutex> guard(registry.Mutex());
            error = CheckExisting(request, before);
        }
        if (error != ERROR_SUCCESS) return Fail(error, nullptr);
    }
    // Owned here until the file object takes it over.
    zrposix::UniqueDescriptor fd(::open(request.path.c_str(), OpenFlags(request.access, request.disposition), 0666));
    if (!fd) {
        zrposix::FailWithErrno(errno, zrposix::ErrnoOp::kFileCreate, &request.path);
        return nullptr;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        zrposix::FailWithErrno(errno);
        return nullptr;
    }
    // The name may have changed hands between stat() and open(): check what was opened.
    if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED, nullptr);
    FileKey key{info.st_dev, info.st_ino};
    std::uint64_t registration = 0;
    {
        std::lock_guard<std::mutex> guard(registry.Mutex());
        if (!registry.CompatibleLocked(key, request.access, request.share))
            return Fail(ERROR_SHARING_VIOLATION, nullptr);
        if (!registry.RegisterLocked(key, fd.get(), request.access, request.share, registration))
            return Fail(ERROR_SHARING_VIOLATION, nullptr);
    }
    // Registered: from here the object closes and unregisters on every path.
    std::shared_ptr<FileObject> file;
    try {
        file = std::make_shared<FileObject>(fd.get(), request.access, key, registration);
    } catch (...) {
        registry.Unregister(key, registration);
        throw;
    }
    fd.release();
    bool truncate = request.disposition == TRUNCATE_EXISTING || (request.disposition == CREATE_ALWAYS && existed);
    if (truncate && ::ftruncate(file->Fd(), 0) != 0) {
        zrposix::FailWithErrno(errno);
        return nullptr;
    }
    return file;
}

std::shared_ptr<FileObject> LookupFile(HANDLE handle) { return zrposix::LookupKernel<FileObject>(handle); }

// Position arithmetic of SetFilePointer; false (last error set) for a bad method or a negative result.
bool TargetPosition(int fd, std::int64_t distance, DWORD method, std::int64_t& target) {
    std::int64_t base = 0;
    if (method == FILE_CURRENT) {
        off_t current = ::lseek(fd, 0, SEEK_CUR);
        if (current < 0) return zrposix::FailWithErrno(errno), false;
        base = current;
    } else if (method == FILE_END) {
        struct stat info;
        if (::fstat(fd, &info) != 0) return zrposix::FailWithErrno(errno), false;
        base = info.st_size;
    } else if (method != FILE_BEGIN) {
        return Fail(ERROR_INVALID_PARAMETER, false);
    }
    target = base + distance;
    if (target < 0) return Fail(ERROR_NEGATIVE_SEEK, false);
    return true;
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD, HANDLE) {
    return zrposix::NoThrow(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        if (lpFileName == nullptr || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
            return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
        if (dwCreationDisposition == TRUNCATE_EXISTING && !(dwDesiredAccess & GENERIC_WRITE))
            return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
        if (*lpFileName == L'\0') return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
        // Appending is writing, for the sharing checks as for the descriptor.
        if (dwDesiredAccess & FILE_APPEND_DATA) dwDesiredAccess |= GENERIC_WRITE;
        OpenRequest request{zrposix::ToNativePath(lpFileName), dwDesiredAccess, dwShareMode, dwCreationDisposition};

        bool existed = false;
        std::shared_ptr<FileObject> file = OpenChecked(request, existed);
        if (!file) return INVALID_HANDLE_VALUE;
        HANDLE handle = zrposix::InsertKernel(file);
        if (handle == nullptr) return INVALID_HANDLE_VALUE;
        bool reportExisting = existed && (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS);
        SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return handle;
    });
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                      LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    const char* data = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = ::write(file->Fd(), data + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A short count stays reported alongside the failure, as Windows does on a full disk.
            if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
            zrposix::FailWithErrno(n < 0 ? errno : ENOSPC);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    if (!file->CanRead()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    char* data = static_cast<char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        ssize_t n = ::read(file->Fd(), data + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            zrposix::FailWithErrno(errno);
            return FALSE;
        }
        if (n == 0) break;  // end of file: success with the count read so far
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    // Without a high part the distance is a signed 32-bit value.
    std::int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh != nullptr)
        distance = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                             static_cast<DWORD>(lDistanceToMove));
    std::int64_t target = 0;
    if (!TargetPosition(file->Fd(), distance, dwMoveMethod, target)) return INVALID_SET_FILE_POINTER;
    // A position beyond 4 GiB cannot be told through the low part alone.
    if (lpDistanceToMoveHigh == nullptr && target > 0xFFFFFFFFll) return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (::lseek(file->Fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
        zrposix::FailWithErrno(errno);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh != nullptr) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target & 0xFFFFFFFF);
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    off_t position = ::lseek(file->Fd(), 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->Fd(), position) != 0) {
        zrposix::FailWithErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    struct stat info;
    if (::fstat(file->Fd(), &info) != 0) {
        zrposix::FailWithErrno(errno);
        return INVALID_FILE_SIZE;
    }
    std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    // A size whose low part looks like the failure value is told apart by a cleared last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFF);
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    std::shared_ptr<FileObject> file = LookupFile(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (!file->CanWrite()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    if (::fsync(file->Fd()) != 0) {
        zrposix::FailWithErrno(errno);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
