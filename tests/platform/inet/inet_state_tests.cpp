// The states a request walks through, as the transition hook reports them: every change passes
// through one function, so the trace is the request's whole story.
#include "inet_client.h"

#include "posix/inet/inet_trace.h"

namespace inettest {
namespace {

std::mutex g_traceMutex;
std::condition_variable g_traceChanged;
std::vector<std::pair<const void*, std::string>> g_trace;  // request, "FROM>TO"

void Record(const void* request, const char* from, const char* to) {
    std::lock_guard<std::mutex> lock(g_traceMutex);
    g_trace.emplace_back(request, std::string(from) + ">" + to);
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

}  // namespace
}  // namespace inettest
