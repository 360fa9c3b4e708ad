// CLocalFile: owner of one open file handle and the path it was opened with. No buffering of
// its own: every Write goes straight to WriteFile.
#pragma once

#include <cstdint>
#include <string>

#include "helper/owners.h"
#include "zr_platform.h"

class CLocalFile {
public:
    CLocalFile() = default;
    CLocalFile(const CLocalFile&) = delete;
    CLocalFile& operator=(const CLocalFile&) = delete;

    // Refused for a null path or while a file is open; the path is recorded either way.
    bool Open(const wchar_t* path, DWORD access, DWORD disposition, DWORD share);
    // Read: existing file only. Write: opened with its contents (truncated when bTruncate and the
    // file exists), created when missing. Others may read meanwhile.
    bool OpenForAccess(const wchar_t* path, bool bRead, bool bTruncate);
    // Bytes written; 0 on any failure.
    DWORD Write(const void* data, DWORD count);
    // Signed 32-bit distance: from FILE_BEGIN only offsets below 2 GiB are reachable.
    bool Seek(LONG distance, DWORD method);
    // Ends the file at the current position (cuts what lies beyond it).
    bool SetEnd();
    // The file's length in bytes.
    bool Size(std::uint64_t& size) const;
    void Close();

    bool IsOpen() const { return static_cast<bool>(m_hFile); }
    const std::wstring& Path() const { return m_strPath; }

private:
    ZRHelper::CUniqueFile m_hFile;
    std::wstring m_strPath;
};
