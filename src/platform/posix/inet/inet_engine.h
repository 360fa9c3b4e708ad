// The process-wide I/O thread of the internet client. It owns libcurl's multi handle (and with
// it the connection pool), drives it event by event (curl_multi_socket_action over an epoll set
// of its own), runs commands that other threads post, keeps the requests' deadlines in a heap,
// and delivers completion callbacks after libcurl has returned, with no lock of the layer held.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "inet_deadlines.h"
#include "inet_pool.h"
#include "inet_request.h"
#include "inet_watch.h"
#include "inet_window.h"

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
    void SetDraining(Request* request, const std::string& url, bool draining);
    // The request wants to be looked at (IoDeadline) at `at`, unless it asked for earlier.
    void Arm(const std::shared_ptr<Request>& request, DeadlineQueue<Request>::Slot& slot, Clock::time_point at) {
        m_deadlines.Arm(request, slot, at);
    }
    // Whether the request may go to its server now; if not it waits for room and is launched
    // (Request::IoLaunch) when its server has begun to answer others.
    bool EnterWindow(const std::string& server, const std::shared_ptr<Request>& request) {
        return m_window.Enter(server, request, Clock::now());
    }
    // The request's answer began, or it ended or was closed.
    void LeaveWindow(const std::string& server, const Request* request) { m_window.Leave(server, request); }
    void QueueEvent(const std::shared_ptr<Request>& request, DWORD status, DWORD_PTR result, DWORD error);

private:
    Engine();
    void Run();
    void RunCommands();
    void RunCurl(int fd, int flags);
    void ProcessDone();
    void DeliverEvents();
    void PrunePool(Clock::time_point now, Clock::time_point& next);
    void OnPoolChange(int fd, Pool::Change change);
    void NoteInput(int fd);

    static int SocketCallback(CURL* easy, int fd, int what, void* self, void* socketData);
    static int TimerCallback(CURLM* multi, long timeoutMs, void* self);

    struct Event {
        std::shared_ptr<Request> request;
        DWORD status;
        INTERNET_ASYNC_RESULT result;
    };

    CURLM* m_multi = nullptr;
    Pool m_pool;
    SocketWatch m_watch;
    int m_wake = -1;  // eventfd: a command is queued
    // libcurl's timer (CURLMOPT_TIMERFUNCTION): when to call it for its timeouts, if armed.
    bool m_curlTimerArmed = false;
    Clock::time_point m_curlTimer;
    bool m_sweepDue = false;            // an idle connection changed or became readable
    Clock::time_point m_nextSweep;      // the next idle connection comes of age
    // A transfer that never connects: starting it makes curl drop the dead connections it lists.
    CURL* m_pruner = nullptr;
    bool m_pruning = false;
    Clock::time_point m_nextPrune;
    std::mutex m_mutex;  // guards m_commands and m_wakePending; a leaf lock
    std::vector<std::function<void()>> m_commands;
    bool m_wakePending = false;
    std::unordered_map<Request*, std::shared_ptr<Request>> m_active;  // transfers in curl
    std::unordered_map<int, CURL*> m_socketUsers;  // the transfer curl watches each socket for
    std::unordered_multimap<std::string, Request*> m_draining;       // by server url
    DeadlineQueue<Request> m_deadlines;
    AnswerWindow<Request> m_window;  // unanswered requests per server
    std::vector<Event> m_events;
};

}  // namespace zrinet
