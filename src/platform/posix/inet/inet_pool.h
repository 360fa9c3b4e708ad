// Connection reuse, decided in one place. Every socket curl opens comes through here (open and
// close callbacks), so the pool knows which connections are idle and checks them itself: curl
// takes a connection with unread bytes for alive and would read those bytes as the next answer,
// and it looks at idle connections only when a new transfer starts. Beside the sockets the pool
// holds what decides whether and when a request goes out on which connection: the answer window
// (inet_window.h), the drains that keep a connection for the next request, the single resend
// after a reused connection died, and the pruner that lets curl drop retired connections.
// I/O thread only, except SetIdleLimitMs. See inet.md ("Connections").
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inet_window.h"
#include "posix/win32/win32_types.h"

typedef void CURL;
typedef void CURLM;

namespace zrinet {

class Request;
using PoolClock = std::chrono::steady_clock;

// At most this many idle connections are kept per server (host and port, or proxy), and in all.
constexpr std::size_t kMaxIdlePerServer = 6;
constexpr std::size_t kMaxIdleTotal = 24;
// An idle connection is closed after this long (libcurl's own default maximum age).
constexpr long kDefaultIdleLimitMs = 118 * 1000;
// An unread rest of a body up to this size is drained on close, so the connection is reused;
// a drain that has not ended after kDrainFor ends the connection.
constexpr long long kDrainBytes = 64 * 1024;
constexpr std::chrono::seconds kDrainFor{2};

// What the pool keeps of a request's transfer, held by the request (I/O thread); the pool alone
// reads and writes it.
struct Attempt {
    enum class Abort { None, Stale, SecondSend };
    bool reused = false;          // this attempt went out on a connection that had served before
    Abort aborted = Abort::None;  // why the pool stopped this attempt before it went out
    bool resent = false;          // the one resend has been made
};

// Lowers or restores the idle limit for connections parked from now on and those already idle
// (tests use it to see the limit act without a two-minute wait). Any thread.
ZRPLATFORM_API void SetIdleLimitMs(long ms);

class Pool {
public:
    Pool();
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // --- what a request asks (I/O thread) ---------------------------------------------------

    enum class Admission { Go, AfterDrain, ForRoom };
    // Whether the request may go to curl now. Not while a drain runs on a connection to its
    // server (url): it goes when that drain ends, to reuse the connection. Not while its server
    // (by key) has enough unanswered requests: LaunchWaiting hands it out in order.
    Admission Admit(const std::string& url, const std::string& server, const std::shared_ptr<Request>& request);
    // curl is about to send the request (its prerequest callback) on the connection with these
    // endpoints; `sentBefore`: this attempt already sent once. Whether it may: not on a stale
    // connection, and not twice (curl's own retry would try each pooled connection in turn).
    bool MaySend(const void* owner, Attempt& attempt, bool sentBefore, const std::string& peerIp, long peerPort,
                 const std::string& localIp, long localPort);
    // Its server has begun to answer (or it no longer waits): it leaves the window.
    void Answered(const std::string& server, const Request* request) { m_window.Leave(server, request); }
    // curl ended the transfer with curlCode. Started again on a new connection when nothing went
    // out on a stale one, or, once, when a reused connection died before any answer
    // (`unanswered`: the request was sent, no byte has come and its handle is open); otherwise
    // `code` is what the transfer ended with (a refused retry of curl's is a dead connection).
    struct Verdict {
        bool again;
        int code;
    };
    Verdict Ended(CURLM* multi, CURL* easy, const void* owner, const std::string& server, Attempt& attempt,
                  int curlCode, bool unanswered);
    // The request was closed amid its body (`length` as curl knows it, -1 when unknown; `taken`
    // bytes of it so far). Whether it drains the rest: then requests to url wait for it.
    bool Drain(const Request* request, const std::string& url, long long length, long long taken, bool framedByLayer);
    // The request's transfer left curl: its connection, if kept, is idle; it leaves the window;
    // its drain ends. Returns the requests that waited for the drain, to be started again.
    std::vector<std::shared_ptr<Request>> Finish(const Request* request, const std::string& url,
                                                 const std::string& server);

    // --- what the engine asks (I/O thread) -----------------------------------------------------

    // Hands each waiting request whose server has room again to `go(request)`, in order. Returns
    // when a counted request of a server with others waiting comes of age (or `next`).
    template <typename Go>
    PoolClock::time_point LaunchWaiting(PoolClock::time_point now, PoolClock::time_point next, Go go) {
        return m_window.Run(now, next, go);
    }
    // An idle socket became readable.
    void IdleReadable() { m_sweepDue = true; }
    // Sweeps the idle connections when due (at least once a second) and starts the pruner while
    // retired connections are listed. Returns the pool's next time (or `next`).
    PoolClock::time_point Tend(CURLM* multi, PoolClock::time_point now, PoolClock::time_point next);
    // Whether curl's finished transfer was the pruner (then it is taken out of the multi).
    bool PrunerDone(CURLM* multi, CURL* easy);

    // --- the sockets -----------------------------------------------------------------------------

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

    struct Drainer {
        const Request* request;
        // Requests to the same server that wait for this drain, to go out on its connection.
        std::vector<std::shared_ptr<Request>> waiting;
    };

    bool Restart(CURLM* multi, CURL* easy, const void* owner, const std::string& server, Attempt& attempt);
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
    bool m_sweepDue = false;              // an idle connection changed or became readable
    PoolClock::time_point m_nextSweep;    // the next idle connection comes of age
    // A transfer that never connects: starting it makes curl drop the dead connections it lists.
    CURL* m_pruner = nullptr;
    bool m_pruning = false;
    PoolClock::time_point m_nextPrune;
    AnswerWindow<Request> m_window;                  // unanswered requests per server
    std::unordered_multimap<std::string, Drainer> m_drains;  // by server url
};

}  // namespace zrinet
