/*
 * Wraps one Win32 file handle: Open fills it, the calls that write, seek or measure refuse without
 * it, and Close empties it for another Open.
 */
#include "local_file.h"

bool CLocalFile::Open(const wchar_t* path, DWORD access, DWORD disposition, DWORD share) {
    if (path == nullptr || IsOpen()) return false;
    m_hFile.reset(CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    m_strPath = path;
    return IsOpen();
}

bool CLocalFile::OpenForAccess(const wchar_t* path, bool bRead, bool bTruncate) {
    if (path == nullptr) return false;
    if (bRead) return Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    DWORD disposition = OPEN_ALWAYS;
    // TRUNCATE_EXISTING fails on a missing file, so that case keeps OPEN_ALWAYS, which creates it.
    if (bTruncate && _waccess(path, 0) == 0) disposition = TRUNCATE_EXISTING;
    return Open(path, GENERIC_WRITE, disposition, FILE_SHARE_READ);
}

DWORD CLocalFile::Write(const void* data, DWORD count) {
    if (data == nullptr || !IsOpen()) return 0;
    DWORD written = 0;
    if (!WriteFile(m_hFile.get(), data, count, &written, nullptr)) return 0;
    return written;
}

bool CLocalFile::Seek(LONG distance, DWORD method) {
    if (!IsOpen()) return false;
    return SetFilePointer(m_hFile.get(), distance, nullptr, method) != INVALID_SET_FILE_POINTER;
}

bool CLocalFile::SetEnd() {
    return IsOpen() && SetEndOfFile(m_hFile.get()) != FALSE;
}

bool CLocalFile::Size(std::uint64_t& size) const {
    if (!IsOpen()) return false;
    DWORD high = 0;
    // 0xFFFFFFFF can also be the low half of a real length, so the last error, cleared first,
    // tells failure apart.
    SetLastError(ERROR_SUCCESS);
    DWORD low = GetFileSize(m_hFile.get(), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return false;
    size = (std::uint64_t{high} << 32) | low;
    return true;
}

void CLocalFile::Close() {
    // After a failed Open this returns early, so the path of that attempt stays readable.
    if (!IsOpen()) return;
    m_hFile.reset();
    m_strPath.clear();
}
