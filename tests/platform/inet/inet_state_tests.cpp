// The states a request walks through, as the transition hook reports them: every change passes
// through one function, so the trace is the request's whole story.
#include "inet_client.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "posix/inet/inet_trace.h"

namespace inettest {
namespace {

std::mutex g_traceMutex;
std::condition_variable g_traceChanged;
std::vector<std::pair<const void*, std::string>> g_trace;  // request, "FROM>TO"

// A thread held inside a signal handler until the test lets it go: a waiter that cannot wake.
int g_holdPipe[2] = {-1, -1};
std::atomic<bool> g_held{false};
std::atomic<bool> g_holdArmed{false};  // hold g_holdThread when the next request starts connecting
pthread_t g_holdThread;

void HoldHere(int) {
    g_held.store(true);
    char byte;
    while (read(g_holdPipe[0], &byte, 1) < 0) {
    }
}

// Runs on the I/O thread while the request enters CONNECTING: the sender is in its wait and no
// answer can have come, so holding the sender here keeps it from seeing anything until let go.
void HoldTheSender() {
    if (pthread_equal(pthread_self(), g_holdThread) || pthread_kill(g_holdThread, SIGUSR1) != 0) return;
    for (int i = 0; i < 10000 && !g_held.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Record(const void* request, const char* from, const char* to) {
    std::string step = std::string(from) + ">" + to;
    if (step == "QUEUED>CONNECTING" && g_holdArmed.exchange(false)) HoldTheSender();
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.emplace_back(request, step);
    g_traceChanged.notify_all();
}

class RequestStateTest : public InetClientTest {
protected:
    void SetUp() override {
        InetClientTest::SetUp();
        zrinet::SetTransitionHook(&Record);
    }
    void TearDown() override {
        zrinet::SetTransitionHook(nullptr);
        InetClientTest::TearDown();
        std::lock_guard<std::mutex> lock(g_traceMutex);
        g_trace.clear();
    }

    // True once the trace holds `step` ("HEAD>BODY"), false after the bound.
    static bool AwaitStep(const std::string& step) {
        std::unique_lock<std::mutex> lock(g_traceMutex);
        return g_traceChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(g_trace.begin(), g_trace.end(), [&](const auto& entry) { return entry.second == step; });
        });
    }

    // The first traced request's transitions, once it has reached DONE or FAILED (or the bound).
    static std::string Walk() {
        std::unique_lock<std::mutex> lock(g_traceMutex);
        auto walk = [] {
            std::string out;
            for (const auto& [request, step] : g_trace) {
                if (request != g_trace.front().first) continue;
                out += (out.empty() ? "" : " ") + step;
            }
            return out;
        };
        auto ended = [&] {
            std::string w = walk();
            return w.find(">DONE") != std::string::npos || w.find(">FAILED") != std::string::npos;
        };
        g_traceChanged.wait_for(lock, std::chrono::seconds(10), [&] { return !g_trace.empty() && ended(); });
        return g_trace.empty() ? "" : walk();
    }
};

TEST_F(RequestStateTest, EachOutcomeWalksItsStatesInOrder) {
    enum class Then { ReadAll, Close };
    struct Case {
        const char* name;
        const char* query;  // "" for a port nobody listens on
        Then then;
        const char* walk;
    };
    const Case cases[] = {
        {"read to the end", "a?size=10", Then::ReadAll,
         "OPENED>QUEUED QUEUED>CONNECTING CONNECTING>SENT SENT>HEAD HEAD>BODY BODY>DONE"},
        {"ended at its length by the layer", "a?size=100&header=Transfer-Encoding:identity", Then::ReadAll,
         "OPENED>QUEUED QUEUED>CONNECTING CONNECTING>SENT SENT>HEAD HEAD>BODY BODY>ENDING ENDING>DONE"},
        {"closed with a short rest, drained", "d?size=40000&trickle_bytes=10000&trickle_ms=100", Then::Close,
         "OPENED>QUEUED QUEUED>CONNECTING CONNECTING>SENT SENT>HEAD HEAD>BODY BODY>DRAINING DRAINING>DONE"},
        {"connection refused", "", Then::ReadAll, "OPENED>QUEUED QUEUED>CONNECTING CONNECTING>FAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(g_traceMutex);
            g_trace.clear();
        }
        bool refused = *c.query == '\0';
        HINTERNET connect = Connect(refused ? 1 : 0);
        HINTERNET request = Open(connect, std::string(refused ? "x" : c.query));
        ASSERT_NE(request, nullptr);
        Outcome sent = Send(request);
        if (refused) {
            EXPECT_EQ(sent.error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
        } else {
            ASSERT_EQ(sent.error, 0u);
            std::vector<char> body;
            if (c.then == Then::ReadAll) {
                EXPECT_EQ(ReadAll(request, body).error, 0u);
            }
        }
        InternetCloseHandle(request);
        EXPECT_EQ(Walk(), c.walk);
        InternetCloseHandle(connect);
    }
}

// The bad interleaving, forced: a synchronous send whose waiter is kept from waking until the
// head has come and the body has failed after it. The send still succeeds (the head is in), and
// the failure surfaces on the read after the bytes that came, as the asynchronous send reports it.
TEST_F(RequestStateTest, ASendWaiterThatWakesAfterTheBodyFailedHasTheHead) {
    ASSERT_EQ(pipe(g_holdPipe), 0);
    struct sigaction hold {};
    hold.sa_handler = &HoldHere;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &before), 0);
    HINTERNET syncSession = InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(syncSession, nullptr);
    HINTERNET connect = InternetConnectW(syncSession, L"127.0.0.1", static_cast<INTERNET_PORT>(ZrServerPort()),
                                         nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    std::string path = Path("a?size=1000&cut=25");
    LPCWSTR accept[] = {L"*/*", nullptr};
    HINTERNET request = HttpOpenRequestW(connect, L"GET", std::wstring(path.begin(), path.end()).c_str(),
                                         L"HTTP/1.1", nullptr, accept, kRequestFlags, 0);
    ASSERT_NE(request, nullptr);

    BOOL sent = FALSE;
    DWORD sendError = 0;
    std::thread waiter([&] {
        g_holdThread = pthread_self();
        g_holdArmed.store(true);
        sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0);
        sendError = sent ? 0 : GetLastError();
    });
    const bool failed = AwaitStep("BODY>FAILED");
    const bool held = g_held.load();
    ASSERT_EQ(write(g_holdPipe[1], "x", 1), 1);
    waiter.join();
    ASSERT_TRUE(held) << "the sender was not held while it waited";
    ASSERT_TRUE(failed) << Walk();

    EXPECT_TRUE(sent) << "error " << sendError;
    EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), L"200");
    std::vector<char> body(1000);
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.lpvBuffer = body.data();
    buffers.dwBufferLength = 1000;
    EXPECT_TRUE(InternetReadFileExA(request, &buffers, 0, 0));
    EXPECT_EQ(buffers.dwBufferLength, 25u);
    EXPECT_EQ(ZrBodyMismatch(body.data(), 25, 0), 25u);
    buffers.dwBufferLength = 1000;
    EXPECT_FALSE(InternetReadFileExA(request, &buffers, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED));

    InternetCloseHandle(request);
    InternetCloseHandle(connect);
    InternetCloseHandle(syncSession);
    sigaction(SIGUSR1, &before, nullptr);
    close(g_holdPipe[0]);
    close(g_holdPipe[1]);
    g_held.store(false);
    g_holdArmed.store(false);
}

}  // namespace
}  // namespace inettest
