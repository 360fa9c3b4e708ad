#include "inet_engine.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

namespace zrinet {

namespace {
// The I/O thread looks at its timers at least this often.
constexpr long kMaxPollMs = 1000;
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
    m_pruner = MakePruner();
    std::thread([this] { Run(); }).detach();
}

void Engine::Post(std::function<void()> command) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(std::move(command));
    }
    curl_multi_wakeup(m_multi);
}

void Engine::Track(const std::shared_ptr<Request>& request) { m_active[request.get()] = request; }

void Engine::Untrack(Request* request) { m_active.erase(request); }

Request* Engine::DrainingFor(const std::string& url) const {
    for (const auto& entry : m_active)
        if (entry.second->IoDrainingFor(url)) return entry.first;
    return nullptr;
}

void Engine::QueueEvent(const std::shared_ptr<Request>& request, DWORD status, DWORD_PTR result, DWORD error) {
    m_events.push_back({request, status, {result, error}});
}

void Engine::Run() {
    for (;;) {
        RunCommands();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        ProcessDone();
        Clock::time_point next = Tick();
        Clock::time_point now = Clock::now();
        next = m_pool.Sweep(now, next);
        PrunePool(now, next);
        DeliverEvents();

        long timeout = -1;
        curl_multi_timeout(m_multi, &timeout);
        if (timeout < 0 || timeout > kMaxPollMs) timeout = kMaxPollMs;
        auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = std::clamp<long>(static_cast<long>(untilNext) + 1, 0, timeout);
        std::vector<curl_waitfd>& idle = m_pool.WaitFds();
        curl_multi_poll(m_multi, idle.data(), static_cast<unsigned>(idle.size()), static_cast<int>(timeout), nullptr);
    }
}

void Engine::RunCommands() {
    std::vector<std::function<void()>> commands;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        commands.swap(m_commands);
    }
    for (auto& command : commands) command();
}

void Engine::ProcessDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        if (message->easy_handle == m_pruner) {
            curl_multi_remove_handle(m_multi, m_pruner);
            m_pruning = false;
            continue;
        }
        Request* raw = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        auto found = m_active.find(raw);
        if (found == m_active.end()) continue;
        std::shared_ptr<Request> request = found->second;  // IoDone may untrack it
        request->IoDone(*this, message->data.result);
    }
}

Clock::time_point Engine::Tick() {
    Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::milliseconds(kMaxPollMs);
    std::vector<std::shared_ptr<Request>> active;
    active.reserve(m_active.size());
    for (auto& entry : m_active) active.push_back(entry.second);
    for (auto& request : active) request->IoTick(*this, now, next);
    return next;
}

void Engine::PrunePool(Clock::time_point now, Clock::time_point& next) {
    if (!m_pool.HasRetired() || m_pruner == nullptr || m_pruning) return;
    if (now >= m_nextPrune && curl_multi_add_handle(m_multi, m_pruner) == CURLM_OK) {
        m_pruning = true;
        m_nextPrune = now + kPruneEvery;
    }
    next = std::min(next, m_nextPrune);
}

void Engine::DeliverEvents() {
    std::vector<Event> events;
    events.swap(m_events);
    for (Event& event : events) {
        event.request->gate->Deliver(*event.request, event.status, &event.result, sizeof event.result);
    }
}

}  // namespace zrinet
