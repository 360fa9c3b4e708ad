// Many requests at once to a server with a short listen queue.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "inet_client.h"

namespace inettest {
namespace {

using namespace std::chrono;

// A one-thread server with a listen backlog of 5 (its queue holds six connections) that begins to
// accept only after a pause; it answers each request with one byte a moment after it came in, and
// closes.
class SlowToAcceptServer {
public:
    explicit SlowToAcceptServer(milliseconds pause) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_listener, 5) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        m_thread = std::thread([this, pause] { Serve(pause); });
    }
    ~SlowToAcceptServer() {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }
    INTERNET_PORT port = 0;

private:
    void Serve(milliseconds pause) {
        std::this_thread::sleep_for(pause);
        while (!m_stop) {
            pollfd ready{m_listener, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            timeval bound{2, 0};  // a client that sends nothing does not hold the server
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            std::string head;
            char chunk[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t got = recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) break;
                head.append(chunk, static_cast<std::size_t>(got));
            }
            static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx";
            std::this_thread::sleep_for(milliseconds(2));
            if (head.find("\r\n\r\n") != std::string::npos) send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
            close(fd);
        }
    }

    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Sends every request at once and waits for each to complete: none may fail.
void SendAllExpectingAnswers(Recorder& recorder, const std::vector<HINTERNET>& requests) {
    for (HINTERNET request : requests) {
        ASSERT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
        ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    int failed = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Notification n{};
        ASSERT_TRUE(recorder.WaitComplete(n));
        failed += n.error != 0 ? 1 : 0;
    }
    EXPECT_EQ(failed, 0);
}

// Sent all at once, most of them would find the queue full: the server's kernel drops what does
// not fit, and the retransmissions, on one schedule, meet a full queue again round after round.
TEST_F(InetClientTest, ManyRequestsAtOnceToAServerWithAShortListenQueueAreAllAnswered) {
    constexpr int kRequests = 100;
    SlowToAcceptServer server(milliseconds(100));
    ASSERT_NE(server.port, 0);
    DWORD receive = 4000;
    ASSERT_TRUE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive));
    HINTERNET connect = Connect(server.port);
    std::vector<HINTERNET> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(Open(connect, L"/" + std::to_wstring(i)));
        ASSERT_NE(requests.back(), nullptr);
    }
    SendAllExpectingAnswers(recorder, requests);
    for (HINTERNET request : requests) InternetCloseHandle(request);
    InternetCloseHandle(connect);
}

// Twelve slow answers: the last four wait for room until the first four have come of age twice
// over. Their receive time-out starts when they go out, not while the layer holds them back.
TEST_F(InetClientTest, RequestsHeldBackForASlowServerGetTheirWholeReceiveTimeoutOnceTheyGo) {
    constexpr int kRequests = 12;
    DWORD receive = 900;  // the answers come after 600 ms
    ASSERT_TRUE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive));
    HINTERNET connect = Connect();
    std::vector<HINTERNET> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(Open(connect, "w" + std::to_string(i) + "?stall_before=600&size=1"));
        ASSERT_NE(requests.back(), nullptr);
    }
    SendAllExpectingAnswers(recorder, requests);
    for (HINTERNET request : requests) InternetCloseHandle(request);
    InternetCloseHandle(connect);
}

}  // namespace
}  // namespace inettest
