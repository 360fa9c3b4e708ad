// Session-wide behaviour: the proxy from the environment, and a session without
// INTERNET_FLAG_ASYNC, whose calls complete before they return.
#include <cstdlib>

#include "inet_client.h"

namespace inettest {
namespace {

// Sets an environment variable for the scope of a test (each test case runs in its own process).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had) setenv(m_name, m_old.c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

TEST_F(InetClientTest, PreconfiguredSessionTakesTheProxyFromTheEnvironment) {
    // The test server stands in for the proxy: it logs the absolute request target.
    ScopedEnv proxy("http_proxy", ZrServerUrlA(""));
    ScopedEnv bypass("no_proxy", "direct.invalid, .skip.invalid");
    HINTERNET connect = InternetConnectW(session, L"origin.invalid", 8080, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                         recorder.Context());
    HINTERNET request = Open(connect, std::string("p?size=5"));
    ASSERT_EQ(Send(request).error, 0u);
    std::vector<char> body;
    EXPECT_EQ(ReadAll(request, body).error, 0u);
    EXPECT_EQ(body.size(), 5u);
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].line, "GET http://origin.invalid:8080/t/" + token + "/p?size=5 HTTP/1.1");
    EXPECT_EQ(log[0].Header("Host"), "origin.invalid:8080");

    // A bypassed host is reached directly, so it cannot be resolved.
    for (const wchar_t* host : {L"direct.invalid", L"a.skip.invalid"}) {
        HINTERNET direct = InternetConnectW(session, host, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0,
                                            recorder.Context());
        HINTERNET bypassed = Open(direct, std::string("q"));
        EXPECT_EQ(Send(bypassed).error, ERROR_INTERNET_NAME_NOT_RESOLVED);
    }
    EXPECT_EQ(ZrServerLog(token).size(), 1u);
}

TEST(InetSyncSession, CallsCompleteBeforeTheyReturn) {
    ASSERT_NE(ZrServerPort(), 0);
    std::string token = ZrUniqueToken();
    HINTERNET session = InternetOpenW(kAgent, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET connect = InternetConnectW(session, L"127.0.0.1", static_cast<INTERNET_PORT>(ZrServerPort()), nullptr,
                                         nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    std::string path = "/t/" + token + "/s?size=200000&trickle_bytes=50000&trickle_ms=20";
    HINTERNET request = HttpOpenRequestW(connect, nullptr, std::wstring(path.begin(), path.end()).c_str(), nullptr,
                                         nullptr, nullptr, 0, 0);
    ASSERT_TRUE(HttpSendRequestW(request, nullptr, 0, nullptr, 0)) << GetLastError();
    std::vector<char> body, block(65536);
    for (;;) {
        INTERNET_BUFFERSA buffers{};
        buffers.dwStructSize = sizeof buffers;
        buffers.lpvBuffer = block.data();
        buffers.dwBufferLength = static_cast<DWORD>(block.size());
        ASSERT_TRUE(InternetReadFileExA(request, &buffers, 0, 0)) << GetLastError();
        if (buffers.dwBufferLength == 0) break;
        body.insert(body.end(), block.begin(), block.begin() + buffers.dwBufferLength);
    }
    EXPECT_EQ(body.size(), 200000u);
    EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_FALSE(log[0].HasHeader("Accept"));  // no accept types given
    EXPECT_TRUE(InternetCloseHandle(session));
}

}  // namespace
}  // namespace inettest
