// Windows share modes between the opens of one file in this process, plus an advisory lock that
// other processes using this layer see (see kernel_share_registry.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "posix/win32/win32_types.h"

namespace zrposix {

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator<(const FileKey& other) const {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

class ShareRegistry {
public:
    static ShareRegistry& Instance();

    // Held for a check and the registration (or deletion mark) that follows it, never across a
    // call into the file system.
    std::mutex& Mutex() { return m_mutex; }

    // A new open (access, share) against every open of the file: both ways must allow it.
    bool CompatibleLocked(const FileKey& key, DWORD access, DWORD share) const;
    // Whether every open of the file shares deletion.
    bool DeleteAllowedLocked(const FileKey& key) const;
    // Marks the file as being deleted when every open shares deletion (false otherwise); while
    // marked, CompatibleLocked refuses it. Take the mutex themselves.
    bool BeginDelete(const FileKey& key);
    void EndDelete(const FileKey& key);
    // Records an open whose compatibility was checked; a writer also takes the cross-process lock
    // through `fd`. False when another process holds that lock (a sharing violation).
    bool RegisterLocked(const FileKey& key, int fd, DWORD access, DWORD share, std::uint64_t& id);
    // Forgets an open; takes the mutex itself.
    void Unregister(const FileKey& key, std::uint64_t id);

private:
    struct Open {
        std::uint64_t id;
        DWORD access;
        DWORD share;
    };
    struct Entry {
        std::vector<Open> opens;
        int lockFd = -1;  // a duplicate of a writer's descriptor holding flock(LOCK_EX); -1 if none
        int writers = 0;
    };

    std::mutex m_mutex;
    std::map<FileKey, Entry> m_entries;
    std::map<FileKey, int> m_deleting;  // files whose unlink() is under way, with a count
    std::uint64_t m_nextId = 1;
};

}  // namespace zrposix
