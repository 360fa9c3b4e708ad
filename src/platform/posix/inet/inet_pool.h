// The layer's watch over libcurl's connection pool. Every socket curl opens comes through here
// (open and close callbacks), so the layer knows which connections are idle in the pool and
// checks them itself: curl takes a connection with unread bytes for alive and would read those
// bytes as the next answer, and it looks at idle connections only when a new transfer starts.
// I/O thread only, except SetIdleLimitMs. See inet.md ("Connections").
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "posix/win32/win32_types.h"

namespace zrinet {

using PoolClock = std::chrono::steady_clock;

// At most this many idle connections are kept per server (host and port, or proxy), and in all.
constexpr std::size_t kMaxIdlePerServer = 6;
constexpr std::size_t kMaxIdleTotal = 24;
// An idle connection is closed after this long (libcurl's own default maximum age).
constexpr long kDefaultIdleLimitMs = 118 * 1000;

// Lowers or restores the idle limit for connections parked from now on and those already idle
// (tests use it to see the limit act without a two-minute wait). Any thread.
ZRPLATFORM_API void SetIdleLimitMs(long ms);

class Pool {
public:
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    enum class Claim { New, Reused, Stale };

    // What the I/O thread's watch hears of a socket: it went idle (to be watched for the
    // server's close or stray bytes) or busy again, another file took its number (retired), or
    // it is about to be closed.
    enum class Change { Idle, Busy, Replaced, Closed };
    void SetWatcher(std::function<void(int fd, Change change)> watcher) { m_watcher = std::move(watcher); }

    // Routes the easy handle's socket opening and closing through the pool. The pool outlives
    // every connection (curl keeps the close callback with the connection, not the handle).
    void Attach(void* easy);
    // Called by those callbacks.
    int Opened(int fd);
    void Closing(int fd);

    // A transfer is about to send on the connection with these endpoints; it is the owner's from
    // now on, also when curl hands it on before its last owner's Release. A reused connection
    // that has anything to read (bytes, the server's close, an error) is stale: it is retired and
    // must not carry the request.
    Claim Take(const void* owner, const std::string& peerIp, long peerPort, const std::string& localIp,
               long localPort);
    // The owner's transfer is finished; if curl kept its connection, it is idle from now.
    void Release(const void* owner, const std::string& server);

    // Retires idle connections that are readable, beyond the bounds or idle too long. Returns
    // when the next one comes of age (or `next`, whichever is sooner).
    PoolClock::time_point Sweep(PoolClock::time_point now, PoolClock::time_point next);
    std::size_t IdleCount() const { return m_idle.size(); }
    // Retired connections still listed in curl's pool; a transfer start lets curl drop them.
    bool HasRetired() const { return m_retired > 0; }

private:
    enum class State { Busy, Idle, Retired };
    struct Entry {
        State state = State::Busy;
        const void* owner = nullptr;  // the request whose transfer uses it (Busy)
        std::string server;           // Idle: what the bounds group by
        PoolClock::time_point idleSince;
        bool addressed = false;       // the endpoints below are known
        std::string peerIp, localIp;
        long peerPort = 0, localPort = 0;
    };

    bool Address(int fd, Entry& entry);
    void Retire(int fd, Entry& entry);
    void RetireBeyond(std::size_t bound, const std::string* server);
    void SetState(int fd, Entry& entry, State state);
    void SetOwner(int fd, Entry& entry, const void* owner);

    std::unordered_map<int, Entry> m_sockets;  // every socket curl opened and has not closed
    std::size_t m_retired = 0;
    int m_dead = -1;  // a socket whose peer is gone: put in place of a retired socket's number
    std::unordered_set<int> m_idle;                   // the sockets in state Idle
    std::unordered_multimap<const void*, int> m_owned;  // each owner's sockets
    std::function<void(int, Change)> m_watcher;
};

}  // namespace zrinet
