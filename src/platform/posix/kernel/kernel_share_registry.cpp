// Share-mode registry. Within the process, each open of a file (keyed by device and inode) is
// recorded with its access and share mode, and a new open must be compatible both ways with
// every recorded one, as on Windows. Across processes the layer can only approximate: while
// this process holds a file open for writing it keeps an exclusive flock on it (through a
// duplicate of a writer's descriptor, so closing one of several writers keeps the lock), and a
// writer that meets another process's lock fails with a sharing violation. Readers take no lock.
// The registry mutex is a leaf, held only for the bookkeeping, the non-blocking dup() and
// flock(LOCK_NB) of a first writer and the close of that duplicate when the last writer goes
// (closed under the mutex, so that no later writer meets our own stale lock); never across
// open(), stat() or unlink().

#include "kernel_share_registry.h"

#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "immortal.h"
#include "posix/win32/win32_kernel.h"

namespace zrposix {
namespace {

constexpr DWORD kDataAccess = GENERIC_READ | GENERIC_WRITE;

bool Allows(DWORD access, DWORD share) {
    if ((access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
    return true;
}

}  // namespace

ShareRegistry& ShareRegistry::Instance() {
    static Immortal<ShareRegistry> registry;  // a file's close may be the first to reach it
    return registry.Get();
}

bool ShareRegistry::BeginDelete(const FileKey& key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!DeleteAllowedLocked(key)) return false;
    ++m_deleting[key];
    return true;
}

void ShareRegistry::EndDelete(const FileKey& key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_deleting.find(key);
    if (found != m_deleting.end() && --found->second == 0) m_deleting.erase(found);
}

bool ShareRegistry::CompatibleLocked(const FileKey& key, DWORD access, DWORD share) const {
    if (m_deleting.count(key) != 0) return false;
    // An open without data access (attributes only) neither limits others nor is limited.
    if ((access & kDataAccess) == 0) return true;
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return true;
    for (const Open& open : found->second.opens) {
        if ((open.access & kDataAccess) == 0) continue;
        if (!Allows(access, open.share) || !Allows(open.access, share)) return false;
    }
    return true;
}

bool ShareRegistry::DeleteAllowedLocked(const FileKey& key) const {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return true;
    return std::all_of(found->second.opens.begin(), found->second.opens.end(),
                       [](const Open& open) { return (open.share & FILE_SHARE_DELETE) != 0; });
}

bool ShareRegistry::RegisterLocked(const FileKey& key, int fd, DWORD access, DWORD share, std::uint64_t& id) {
    Entry& entry = m_entries[key];
    // Room for the record first: out of memory, nothing below has been changed.
    entry.opens.reserve(entry.opens.size() + 1);
    const bool writer = (access & GENERIC_WRITE) != 0;
    if (writer && entry.writers == 0) {
        int lockFd = ::dup(fd);
        // Another process's writer holds the lock; a failed dup() leaves the file unlocked.
        if (lockFd >= 0 && ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(lockFd);
            if (err == EWOULDBLOCK) {
                if (entry.opens.empty()) m_entries.erase(key);
                return false;
            }
            lockFd = -1;
        }
        entry.lockFd = lockFd;
    }
    if (writer) ++entry.writers;
    id = m_nextId++;
    entry.opens.push_back(Open{id, access, share});
    return true;
}

void ShareRegistry::Unregister(const FileKey& key, std::uint64_t id) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) return;
    Entry& entry = found->second;
    auto open = std::find_if(entry.opens.begin(), entry.opens.end(), [id](const Open& o) { return o.id == id; });
    if (open == entry.opens.end()) return;
    if ((open->access & GENERIC_WRITE) && --entry.writers == 0 && entry.lockFd >= 0) {
        ::close(entry.lockFd);
        entry.lockFd = -1;
    }
    entry.opens.erase(open);
    if (entry.opens.empty()) m_entries.erase(found);
}

}  // namespace zrposix
