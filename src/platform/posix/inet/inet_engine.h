// The process-wide I/O thread of the internet client. It owns libcurl's multi handle (and with
// it the connection pool), drives it event by event (curl_multi_socket_action over an epoll set
// of its own), runs commands that other threads post, keeps the requests' deadlines in a heap,
// and delivers completion callbacks after libcurl has returned, with no lock of the layer held.
// Run's turn is a row of named phases (inet.md, "The I/O thread").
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
    // Every decision on reusing connections (inet_pool.h).
    Pool& Connections() { return m_pool; }
    void Track(const std::shared_ptr<Request>& request);
    void Untrack(Request* request);
    // The request wants to be looked at (IoDeadline) at `at`, unless it asked for earlier.
    void Arm(const std::shared_ptr<Request>& request, DeadlineQueue<Request>::Slot& slot, Clock::time_point at) {
        m_deadlines.Arm(request, slot, at);
    }
    void QueueEvent(const std::shared_ptr<Request>& request, DWORD status, DWORD_PTR result, DWORD error);

private:
    Engine();
    // The I/O thread's loop; each turn runs these phases in order.
    void Run();
    void RunCommands();    // what other threads posted
    void RunCurlTimer();   // curl's own timeouts, when due
    void ProcessDone();    // transfers curl has finished
    void RunDeadlines(Clock::time_point now);  // receive time-outs, drain ends
    Clock::time_point LaunchWaiting(Clock::time_point now);  // requests their server has room for
    void DeliverEvents();  // the application's callbacks, no lock held
    void Poll(Clock::time_point next);  // the wait, then ready sockets to curl and the pool

    void RunCurl(int fd, int flags);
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
    std::mutex m_mutex;  // guards m_commands and m_wakePending; a leaf lock
    std::vector<std::function<void()>> m_commands;
    bool m_wakePending = false;
    std::unordered_map<Request*, std::shared_ptr<Request>> m_active;  // transfers in curl
    std::unordered_map<int, CURL*> m_socketUsers;  // the transfer curl watches each socket for
    DeadlineQueue<Request> m_deadlines;
    std::vector<Event> m_events;
    std::vector<SocketWatch::Ready> m_ready;  // Poll's, kept between turns
};

}  // namespace zrinet
