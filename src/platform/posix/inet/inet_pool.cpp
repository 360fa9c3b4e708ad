#include "inet_pool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>

namespace zrinet {

namespace {

std::atomic<long> g_idleLimitMs{kDefaultIdleLimitMs};

// The pool looks at its idle connections at least this often.
constexpr auto kSweepEvery = std::chrono::milliseconds(1000);
// libcurl looks for dead connections at most once a second, when a transfer starts.
constexpr auto kPruneEvery = std::chrono::milliseconds(1100);

curl_socket_t RefuseSocket(void*, curlsocktype, curl_sockaddr*) { return CURL_SOCKET_BAD; }

CURL* MakePruner() {
    CURL* e = curl_easy_init();
    if (e == nullptr) return nullptr;
    curl_easy_setopt(e, CURLOPT_URL, "http://127.0.0.1/");
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &RefuseSocket);
    return e;
}

// A reused connection that the server had closed while it was idle fails the send this way.
bool DiedUnderIt(int curlCode, const Attempt& attempt) {
    return curlCode == CURLE_SEND_ERROR || curlCode == CURLE_RECV_ERROR || curlCode == CURLE_GOT_NOTHING ||
           (curlCode == CURLE_ABORTED_BY_CALLBACK && attempt.aborted == Attempt::Abort::SecondSend);
}

curl_socket_t OpenCallback(void* pool, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    return static_cast<Pool*>(pool)->Opened(fd);
}

int CloseCallback(void* pool, curl_socket_t fd) {
    static_cast<Pool*>(pool)->Closing(fd);
    return close(fd);
}

// The numeric address and port of a socket name, as libcurl reports them.
bool Describe(const sockaddr_storage& name, std::string& ip, long& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (name.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&name);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return false;
        port = ntohs(in->sin_port);
    } else if (name.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&name);
        if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) return false;
        port = ntohs(in6->sin6_port);
    } else {
        return false;
    }
    ip = text;
    return true;
}

// Anything to read on an idle connection (stray bytes, the server's close, an error) makes it
// unusable: the next answer could not be told from what is already there.
bool Readable(short revents) { return (revents & (POLLIN | POLLPRI | POLLRDHUP | POLLERR | POLLHUP | POLLNVAL)) != 0; }

}  // namespace

void SetIdleLimitMs(long ms) { g_idleLimitMs.store(ms > 0 ? ms : kDefaultIdleLimitMs); }

Pool::Pool() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        close(pair[1]);
        m_dead = pair[0];
    }
}

Pool::~Pool() {
    if (m_pruner != nullptr) curl_easy_cleanup(m_pruner);
    if (m_dead >= 0) close(m_dead);
}

// --- what a request asks ------------------------------------------------------------------------

Pool::Admission Pool::Admit(const std::string& url, const std::string& server,
                            const std::shared_ptr<Request>& request) {
    auto drain = m_drains.find(url);
    if (drain != m_drains.end()) {
        drain->second.waiting.push_back(request);
        return Admission::AfterDrain;
    }
    return m_window.Enter(server, request, PoolClock::now()) ? Admission::Go : Admission::ForRoom;
}

bool Pool::MaySend(const void* owner, Attempt& attempt, bool sentBefore, const std::string& peerIp, long peerPort,
                   const std::string& localIp, long localPort) {
    Claim claim = Take(owner, peerIp, peerPort, localIp, localPort);
    if (sentBefore) {
        // curl's own retry after a reused connection died would try each pooled connection in
        // turn; the pool resends at most once, and on a new connection.
        attempt.aborted = Attempt::Abort::SecondSend;
        return false;
    }
    if (claim == Claim::Stale) {
        attempt.aborted = Attempt::Abort::Stale;
        return false;
    }
    attempt.reused = claim == Claim::Reused;
    return true;
}

Pool::Verdict Pool::Ended(CURLM* multi, CURL* easy, const void* owner, const std::string& server, Attempt& attempt,
                          int curlCode, bool unanswered) {
    // Nothing went out on the stale connection: this is no resend.
    if (curlCode == CURLE_ABORTED_BY_CALLBACK && attempt.aborted == Attempt::Abort::Stale &&
        Restart(multi, easy, owner, server, attempt))
        return {true, curlCode};
    // The server closed a kept-alive connection just as it was reused: resend once, on a new one.
    bool resend = !attempt.resent && (attempt.reused || attempt.aborted == Attempt::Abort::SecondSend) &&
                  DiedUnderIt(curlCode, attempt) && unanswered;
    if (resend) {
        attempt.resent = true;
        if (Restart(multi, easy, owner, server, attempt)) return {true, curlCode};
    }
    // A refused retry of curl's: the connection died without an answer.
    if (curlCode == CURLE_ABORTED_BY_CALLBACK && attempt.aborted == Attempt::Abort::SecondSend)
        return {false, CURLE_GOT_NOTHING};
    return {false, curlCode};
}

// Starts the transfer again on a new connection (curl's retry on another pooled one is refused).
bool Pool::Restart(CURLM* multi, CURL* easy, const void* owner, const std::string& server, Attempt& attempt) {
    curl_multi_remove_handle(multi, easy);
    Release(owner, server);
    attempt.reused = false;
    attempt.aborted = Attempt::Abort::None;
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    return curl_multi_add_handle(multi, easy) == CURLM_OK;
}

bool Pool::Drain(const Request* request, const std::string& url, long long length, long long taken,
                 bool framedByLayer) {
    // A body framed by the layer's count ends its connection (curl keeps none without a frame).
    if (framedByLayer || length < 0 || length - taken > kDrainBytes) return false;
    m_drains.emplace(url, Drainer{request, {}});
    return true;
}

std::vector<std::shared_ptr<Request>> Pool::Finish(const Request* request, const std::string& url,
                                                  const std::string& server) {
    Release(request, server);
    m_window.Leave(server, request);
    auto range = m_drains.equal_range(url);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.request != request) continue;
        std::vector<std::shared_ptr<Request>> waiting = std::move(it->second.waiting);
        m_drains.erase(it);
        return waiting;
    }
    return {};
}

// --- what the engine asks -----------------------------------------------------------------------

PoolClock::time_point Pool::Tend(CURLM* multi, PoolClock::time_point now, PoolClock::time_point next) {
    if (m_sweepDue || now >= m_nextSweep) {
        m_sweepDue = false;
        // At least once a second: the idle limit may have been lowered for those already idle.
        m_nextSweep = Sweep(now, now + kSweepEvery);
    }
    next = std::min(next, m_nextSweep);
    if (!HasRetired() || m_pruning) return next;
    if (m_pruner == nullptr) m_pruner = MakePruner();  // after curl's global start, which the engine makes
    if (m_pruner == nullptr) return next;
    if (now >= m_nextPrune && curl_multi_add_handle(multi, m_pruner) == CURLM_OK) {
        m_pruning = true;
        m_nextPrune = now + kPruneEvery;
    }
    return std::min(next, m_nextPrune);
}

bool Pool::PrunerDone(CURLM* multi, CURL* easy) {
    if (easy != m_pruner || easy == nullptr) return false;
    curl_multi_remove_handle(multi, m_pruner);
    m_pruning = false;
    return true;
}

// --- the sockets ----------------------------------------------------------------------------------

void Pool::Attach(void* easy) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenCallback);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseCallback);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

int Pool::Opened(int fd) {
    m_sockets[fd] = Entry{};
    return fd;
}

void Pool::Closing(int fd) {
    auto found = m_sockets.find(fd);
    if (found == m_sockets.end()) return;
    if (found->second.state == State::Retired) --m_retired;
    m_idle.erase(fd);
    SetOwner(fd, found->second, nullptr);
    m_sockets.erase(found);
    if (m_watcher) m_watcher(fd, Change::Closed);
}

void Pool::SetState(int fd, Entry& entry, State state) {
    State was = entry.state;
    entry.state = state;
    if (was == State::Idle && state != State::Idle) {
        m_idle.erase(fd);
        if (m_watcher) m_watcher(fd, Change::Busy);
    } else if (was != State::Idle && state == State::Idle) {
        m_idle.insert(fd);
        m_sweepDue = true;  // the bounds may now be exceeded
        if (m_watcher) m_watcher(fd, Change::Idle);
    }
}

bool Pool::Address(int fd, Entry& entry) {
    if (entry.addressed) return true;
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    entry.addressed = Describe(local, entry.localIp, entry.localPort) && Describe(peer, entry.peerIp, entry.peerPort);
    return entry.addressed;
}

Pool::Claim Pool::Take(const void* owner, const std::string& peerIp, long peerPort, const std::string& localIp,
                       long localPort) {
    for (auto& [fd, entry] : m_sockets) {
        if (entry.state == State::Retired) continue;
        if (!Address(fd, entry) || entry.localPort != localPort || entry.peerPort != peerPort ||
            entry.localIp != localIp || entry.peerIp != peerIp)
            continue;
        if (entry.state == State::Busy && entry.owner == nullptr) {  // just opened for this transfer
            SetOwner(fd, entry, owner);
            return Claim::New;
        }
        // Idle, or still the last owner's: curl puts a finished transfer's connection back into
        // its cache and may hand it on in the same call into libcurl, before that owner's
        // Release. Either way it was reused; from now on it is the new owner's, so the late
        // Release of the old one leaves it alone.
        pollfd probe{fd, POLLIN | POLLPRI | POLLRDHUP, 0};
        int ready = poll(&probe, 1, 0);
        if (ready < 0 || (ready > 0 && Readable(probe.revents))) {
            Retire(fd, entry);
            return Claim::Stale;
        }
        SetState(fd, entry, State::Busy);
        SetOwner(fd, entry, owner);
        return Claim::Reused;
    }
    return Claim::New;  // not one of ours to judge
}

void Pool::Release(const void* owner, const std::string& server) {
    auto range = m_owned.equal_range(owner);
    std::vector<int> fds;
    for (auto it = range.first; it != range.second; ++it) fds.push_back(it->second);
    for (int fd : fds) {
        Entry& entry = m_sockets[fd];
        if (entry.state != State::Busy) continue;
        SetOwner(fd, entry, nullptr);
        entry.server = server;
        entry.idleSince = PoolClock::now();
        SetState(fd, entry, State::Idle);
    }
}

void Pool::SetOwner(int fd, Entry& entry, const void* owner) {
    if (entry.owner == owner) return;
    if (entry.owner != nullptr) {
        auto range = m_owned.equal_range(entry.owner);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == fd) {
                m_owned.erase(it);
                break;
            }
        }
    }
    entry.owner = owner;
    if (owner != nullptr) m_owned.emplace(owner, fd);
}

void Pool::Retire(int fd, Entry& entry) {
    // The connection goes at once; the socket number stays valid (an ended stream) until curl,
    // which still lists the connection, sees it dead and closes it through CloseCallback.
    SetState(fd, entry, State::Retired);
    SetOwner(fd, entry, nullptr);
    ++m_retired;
    if (m_dead >= 0 && dup3(m_dead, fd, O_CLOEXEC) == 0) {
        if (m_watcher) m_watcher(fd, Change::Replaced);
    } else {
        shutdown(fd, SHUT_RDWR);
    }
}

void Pool::RetireBeyond(std::size_t bound, const std::string* server) {
    std::vector<std::pair<PoolClock::time_point, int>> idle;
    for (int fd : m_idle) {
        const Entry& entry = m_sockets[fd];
        if (server == nullptr || entry.server == *server) idle.emplace_back(entry.idleSince, fd);
    }
    if (idle.size() <= bound) return;
    std::sort(idle.begin(), idle.end());  // the longest idle go first
    for (std::size_t i = 0; i + bound < idle.size(); ++i) Retire(idle[i].second, m_sockets[idle[i].second]);
}

PoolClock::time_point Pool::Sweep(PoolClock::time_point now, PoolClock::time_point next) {
    if (m_idle.empty()) return next;
    std::vector<pollfd> idle;
    for (int fd : m_idle) idle.push_back({fd, POLLIN | POLLPRI | POLLRDHUP, 0});
    if (poll(idle.data(), idle.size(), 0) > 0) {
        for (const pollfd& p : idle)
            if (Readable(p.revents)) Retire(p.fd, m_sockets[p.fd]);
    }
    auto limit = std::chrono::milliseconds(g_idleLimitMs.load());
    std::vector<int> aged;
    std::vector<std::string> servers;
    for (int fd : m_idle) {
        const Entry& entry = m_sockets[fd];
        if (now - entry.idleSince >= limit) {
            aged.push_back(fd);
            continue;
        }
        next = std::min(next, entry.idleSince + limit);
        if (std::find(servers.begin(), servers.end(), entry.server) == servers.end()) servers.push_back(entry.server);
    }
    for (int fd : aged) Retire(fd, m_sockets[fd]);
    for (const std::string& server : servers) RetireBeyond(kMaxIdlePerServer, &server);
    RetireBeyond(kMaxIdleTotal, nullptr);
    return next;
}

}  // namespace zrinet
