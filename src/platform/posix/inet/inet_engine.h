// The process-wide I/O thread of the internet client. It owns libcurl's multi handle (and with
// it the connection pool), runs commands that other threads post, and delivers completion
// callbacks after curl_multi_perform has returned, with no lock of the layer held.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "inet_pool.h"
#include "inet_request.h"

typedef void CURLM;
typedef void CURL;

namespace zrinet {

class Engine {
public:
    // Starts the thread on first use; the engine lives until the process ends.
    static Engine& Get();

    // Queues a command for the I/O thread and wakes it (wake-ups merge; each drains the queue).
    void Post(std::function<void()> command);

    // I/O thread only.
    CURLM* Multi() const { return m_multi; }
    Pool& Connections() { return m_pool; }
    void Track(const std::shared_ptr<Request>& request);
    void Untrack(Request* request);
    // A transfer draining the rest of a body from the server at url, or null.
    Request* DrainingFor(const std::string& url) const;
    void QueueEvent(const std::shared_ptr<Request>& request, DWORD status, DWORD_PTR result, DWORD error);

private:
    Engine();
    void Run();
    void RunCommands();
    void ProcessDone();
    Clock::time_point Tick();
    void DeliverEvents();
    void PrunePool(Clock::time_point now, Clock::time_point& next);

    struct Event {
        std::shared_ptr<Request> request;
        DWORD status;
        INTERNET_ASYNC_RESULT result;
    };

    CURLM* m_multi = nullptr;
    Pool m_pool;
    // A transfer that never connects: starting it makes curl drop the dead connections it lists.
    CURL* m_pruner = nullptr;
    bool m_pruning = false;
    Clock::time_point m_nextPrune;
    std::mutex m_mutex;  // guards m_commands; a leaf lock
    std::vector<std::function<void()>> m_commands;
    std::unordered_map<Request*, std::shared_ptr<Request>> m_active;  // transfers in curl
    std::vector<Event> m_events;
};

}  // namespace zrinet
