// How many requests a server is handed at a time that it has not begun to answer. A server that
// accepts slowly holds the connections it has not accepted in a short listen queue; what does not
// fit is dropped by its kernel (a SYN dropped, or the handshake's last ACK and the request after
// it, while the client takes the connection for made). Dropped all in one burst, they are
// retransmitted on one schedule and meet a full queue again, round after round, until their
// time-out. So a server gets a few unanswered requests at once (fewer than the six connections a
// listen backlog of 5, small servers' common default, holds); the others wait here, in order,
// and go as answers begin. A request that has waited kUnansweredFor for its answer no longer
// counts: a slow answer does not hold the others back for good.
// I/O thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zrinet {

// Unanswered requests per server at a time (a listen backlog of 5 holds 6 connections).
constexpr std::size_t kUnansweredPerServer = 4;
// After this long without an answer a request leaves its server's count.
constexpr std::chrono::milliseconds kUnansweredFor{250};

template <typename Owner>
class AnswerWindow {
public:
    using Clock = std::chrono::steady_clock;

    explicit AnswerWindow(std::size_t width = kUnansweredPerServer, Clock::duration age = kUnansweredFor)
        : m_width(width), m_age(age) {}

    // Whether `owner` may go to `server` now (it then counts there until Leave or its age); if
    // not it waits, behind the others waiting for that server, until Run hands it out.
    bool Enter(const std::string& server, const std::shared_ptr<Owner>& owner, Clock::time_point now) {
        Server& s = m_servers[server];
        Expire(s, now);
        if (s.waiting.empty() && s.counted.size() < m_width) {
            s.counted.push_back({owner.get(), now});
            return true;
        }
        s.waiting.push_back(owner);
        m_blocked.insert(server);
        return false;
    }

    // The owner's answer began, or it ended or was closed (also while it waits): it no longer
    // counts or waits.
    void Leave(const std::string& server, const Owner* owner) {
        auto found = m_servers.find(server);
        if (found == m_servers.end()) return;
        Server& s = found->second;
        s.counted.erase(std::remove_if(s.counted.begin(), s.counted.end(),
                                       [&](const Counted& c) { return c.owner == owner; }),
                        s.counted.end());
        s.waiting.erase(std::remove_if(s.waiting.begin(), s.waiting.end(),
                                       [&](const std::shared_ptr<Owner>& w) { return w.get() == owner; }),
                        s.waiting.end());
        if (s.waiting.empty()) m_blocked.erase(server);
        if (s.counted.empty() && s.waiting.empty()) m_servers.erase(found);
    }

    // Hands each waiting owner whose server has room again to `go(owner)`, in order (it counts
    // from now). Returns when a counted request of a server with owners waiting comes of age
    // (or `next`, whichever is sooner).
    template <typename Go>
    Clock::time_point Run(Clock::time_point now, Clock::time_point next, Go go) {
        std::vector<std::shared_ptr<Owner>> going;
        std::vector<std::string> blocked(m_blocked.begin(), m_blocked.end());
        for (const std::string& server : blocked) {
            Server& s = m_servers[server];
            Expire(s, now);
            while (!s.waiting.empty() && s.counted.size() < m_width) {
                s.counted.push_back({s.waiting.front().get(), now});
                going.push_back(std::move(s.waiting.front()));
                s.waiting.pop_front();
            }
            if (s.waiting.empty()) {
                m_blocked.erase(server);
            } else {
                next = std::min(next, s.counted.front().since + m_age);
            }
        }
        // After the bookkeeping: `go` may Enter or Leave.
        for (const std::shared_ptr<Owner>& owner : going) go(owner);
        return next;
    }

    std::size_t Waiting(const std::string& server) const {
        auto found = m_servers.find(server);
        return found == m_servers.end() ? 0 : found->second.waiting.size();
    }

private:
    struct Counted {
        const Owner* owner;
        Clock::time_point since;
    };
    struct Server {
        std::vector<Counted> counted;  // oldest first
        std::deque<std::shared_ptr<Owner>> waiting;
    };

    void Expire(Server& s, Clock::time_point now) {
        auto young = std::find_if(s.counted.begin(), s.counted.end(),
                                  [&](const Counted& c) { return now - c.since < m_age; });
        s.counted.erase(s.counted.begin(), young);
    }

    std::size_t m_width;
    Clock::duration m_age;
    std::unordered_map<std::string, Server> m_servers;
    std::unordered_set<std::string> m_blocked;  // servers with owners waiting
};

}  // namespace zrinet
