// An open file behind a kernel handle: the descriptor, the access it was opened with and its
// place in the share registry. Closed when the last reference goes.
#pragma once

#include <cstdint>

#include "kernel_objects.h"
#include "kernel_share_registry.h"

namespace zrposix {

class FileObject final : public KernelObject {
public:
    FileObject(int fd, DWORD access, FileKey key, std::uint64_t registration)
        : m_fd(fd), m_access(access), m_key(key), m_registration(registration) {}
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int Fd() const { return m_fd; }
    bool CanRead() const { return (m_access & GENERIC_READ) != 0; }
    bool CanWrite() const { return (m_access & GENERIC_WRITE) != 0; }

private:
    const int m_fd;
    const DWORD m_access;
    const FileKey m_key;
    const std::uint64_t m_registration;
};

}  // namespace zrposix
