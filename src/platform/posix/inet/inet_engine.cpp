#include "inet_engine.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace zrinet {

namespace {
// The I/O thread looks at its timers at least this often.
constexpr long kMaxWaitMs = 1000;
long MsUntil(Clock::time_point at, Clock::time_point now) {
    if (at <= now) return 0;
    // Rounded up: waking before the time would only pass again.
    return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
}
}  // namespace

Engine& Engine::Get() {
    // Never destroyed: the detached I/O thread runs until the process ends.
    static Engine* engine = new Engine();
    return *engine;
}

Engine::Engine() {
    // The I/O thread uses libcurl, and libcurl OpenSSL, until the process ends; OpenSSL's own
    // exit-time cleanup would tear them down under it (at exit() the other threads still run).
    // Asked first, so that libcurl's initialisation does not register that cleanup.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Engine::SocketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Engine::TimerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_watch.AddFixed(m_wake);
    m_pool.SetWatcher([this](int fd, Pool::Change change) { OnPoolChange(fd, change); });
    std::thread([this] { Run(); }).detach();
}

void Engine::Post(std::function<void()> command) {
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(std::move(command));
        wake = !m_wakePending;
        m_wakePending = true;
    }
    // One wake-up for all the commands queued before the thread takes them.
    if (wake) {
        std::uint64_t one = 1;
        ssize_t written = write(m_wake, &one, sizeof one);
        (void)written;  // the counter cannot overflow: the thread reads it on every wake-up
    }
}

void Engine::Track(const std::shared_ptr<Request>& request) { m_active[request.get()] = request; }

void Engine::Untrack(Request* request) { m_active.erase(request); }

void Engine::QueueEvent(const std::shared_ptr<Request>& request, DWORD status, DWORD_PTR result, DWORD error) {
    m_events.push_back({request, status, {result, error}});
}

int Engine::SocketCallback(CURL* easy, int fd, int what, void* self, void*) {
    Engine* engine = static_cast<Engine*>(self);
    engine->m_watch.SetCurl(fd, what);
    if (what == CURL_POLL_REMOVE) {
        engine->m_socketUsers.erase(fd);
    } else {
        engine->m_socketUsers[fd] = easy;
    }
    return 0;
}

// Bytes have come for the transfer that waits on fd: they count for its receive time-out before
// curl has a whole line of them (a head's bytes reach the layer only line by line).
void Engine::NoteInput(int fd) {
    auto user = m_socketUsers.find(fd);
    if (user == m_socketUsers.end()) return;
    Request* raw = nullptr;
    curl_easy_getinfo(user->second, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
    auto found = m_active.find(raw);
    if (found != m_active.end()) found->second->IoInput();
}

int Engine::TimerCallback(CURLM*, long timeoutMs, void* self) {
    Engine* engine = static_cast<Engine*>(self);
    engine->m_curlTimerArmed = timeoutMs >= 0;
    if (timeoutMs >= 0) engine->m_curlTimer = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

void Engine::OnPoolChange(int fd, Pool::Change change) {
    switch (change) {
    case Pool::Change::Idle:
        m_watch.SetIdle(fd, true);
        break;
    case Pool::Change::Busy:
        m_watch.SetIdle(fd, false);
        break;
    case Pool::Change::Replaced:
        m_watch.Replaced(fd);
        break;
    case Pool::Change::Closed:
        m_watch.Forget(fd);
        break;
    }
}

void Engine::RunCurl(int fd, int flags) {
    int running = 0;
    curl_multi_socket_action(m_multi, fd, flags, &running);
}

// One turn of the I/O thread, phase by phase. Each phase may queue work for a later one (a
// finished transfer starts those that waited for its drain, a completion queues an event);
// nothing is called back into the application before DeliverEvents.
void Engine::Run() {
    for (;;) {
        RunCommands();
        RunCurlTimer();
        ProcessDone();
        Clock::time_point now = Clock::now();
        RunDeadlines(now);
        Clock::time_point next = LaunchWaiting(now);
        next = m_pool.Tend(m_multi, now, m_deadlines.Next(next));
        DeliverEvents();
        Poll(next);
    }
}

// libcurl's own timeouts (connect, its internal retries).
void Engine::RunCurlTimer() {
    if (!m_curlTimerArmed || Clock::now() < m_curlTimer) return;
    m_curlTimerArmed = false;
    RunCurl(CURL_SOCKET_TIMEOUT, 0);
}

// Receive time-outs and drain ends whose time has come.
void Engine::RunDeadlines(Clock::time_point now) {
    m_deadlines.RunDue(now, [&](const std::shared_ptr<Request>& request, Clock::time_point at) {
        request->IoDeadline(*this, at, now);
    });
}

// Requests whose server has room again go to curl; returns when to look again.
Clock::time_point Engine::LaunchWaiting(Clock::time_point now) {
    return m_pool.LaunchWaiting(now, now + std::chrono::milliseconds(kMaxWaitMs),
                                [&](const std::shared_ptr<Request>& r) { r->IoLaunch(*this); });
}

// Waits on the epoll set until `next`, curl's timer or a command, and hands each ready socket
// to curl and the pool.
void Engine::Poll(Clock::time_point next) {
    Clock::time_point now = Clock::now();
    long timeout = MsUntil(next, now);
    if (m_curlTimerArmed) timeout = std::min(timeout, MsUntil(m_curlTimer, now));
    {
        // Commands queued by the callbacks just delivered run before the wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_commands.empty()) timeout = 0;
    }
    m_watch.Wait(static_cast<int>(timeout), m_ready);
    for (const SocketWatch::Ready& r : m_ready) {
        if (r.fixed) {
            std::uint64_t count;
            ssize_t got = read(m_wake, &count, sizeof count);
            (void)got;  // nothing to read: a wake-up already taken
            continue;
        }
        if (r.idle) m_pool.IdleReadable();
        if (r.curlFlags & CURL_CSELECT_IN) NoteInput(r.fd);
        if (r.curlFlags != 0) RunCurl(r.fd, r.curlFlags);
    }
}

void Engine::RunCommands() {
    std::vector<std::function<void()>> commands;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        commands.swap(m_commands);
        m_wakePending = false;
    }
    for (auto& command : commands) command();
}

void Engine::ProcessDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        if (m_pool.PrunerDone(m_multi, message->easy_handle)) continue;
        Request* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        auto found = m_active.find(raw);
        if (found == m_active.end()) continue;
        std::shared_ptr<Request> request = found->second;  // IoDone may untrack it
        request->IoDone(*this, message->data.result);
    }
}

void Engine::DeliverEvents() {
    std::vector<Event> events;
    events.swap(m_events);
    for (Event& event : events) {
        event.request->gate->Deliver(*event.request, event.status, &event.result, sizeof event.result);
    }
}

}  // namespace zrinet
