// Connection failures, and closing handles or removing the callback while work is pending.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "inet_client.h"

namespace inettest {
namespace {

using namespace std::chrono;

// A loopback port with no listener: bound, then closed.
INTERNET_PORT ClosedPort() {
    // Port 0 (left by the zeroed address) makes the kernel pick a free port. getsockname has to
    // read the number back before the close, and it arrives in network byte order, hence ntohs.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A listener that never accepts, with its backlog filled, so further connects hang in SYN.
class FullListener {
public:
    FullListener() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Backlog 0 asks for the smallest accept queue, so a few fillers are enough to fill it.
        listen(m_listener, 0);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, because once the queue is full a blocking connect would hang this
            // constructor just as it is meant to hang the code under test.
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            // The descriptors stay open until the destructor, so the fillers go on occupying the
            // queue; a test must keep the object in scope until its send has ended.
            m_fillers.push_back(fd);
        }
        // The fillers' handshakes finish in the kernel after connect returns; the pause lets them
        // fill the queue before the test makes its own connection.
        std::this_thread::sleep_for(milliseconds(100));
    }
    ~FullListener() {
        for (int fd : m_fillers) close(fd);
        close(m_listener);
    }
    INTERNET_PORT port = 0;

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
};

// Loopback refuses a connection to a port without a listener at once, yet the failure must still
// arrive as a completion: the send reports pending first and the error afterwards.
TEST_F(InetClientTest, ClosedPortFailsTheSendWithCannotConnect) {
    HINTERNET connect = Connect(ClosedPort());
    HINTERNET request = Open(connect, std::string("x"));
    Outcome outcome = Send(request);
    EXPECT_TRUE(outcome.pending);
    EXPECT_EQ(outcome.error, ERROR_INTERNET_CANNOT_CONNECT);
}

TEST_F(InetClientTest, ConnectTimeoutBoundsConnecting) {
    FullListener listener;
    HINTERNET connect = Connect(listener.port);
    HINTERNET request = Open(connect, std::string("x"));
    DWORD timeout = 500;
    // Set on the request itself, before the send that it has to limit.
    ASSERT_TRUE(InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout));
    auto start = steady_clock::now();
    Outcome outcome = Send(request);
    auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_EQ(outcome.error, ERROR_INTERNET_TIMEOUT);
    // The lower bound leaves 100 ms of slack under the 500 ms timeout; the upper one shows that
    // this timeout ended the attempt, not the kernel's far longer series of SYN retries.
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 5000);
}

TEST_F(InetClientTest, ClosingDuringAPendingSendCancelsIt) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("x?stall_before=1500"));
    ASSERT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Gives the send time to get under way, so that the close meets a request in flight. The
    // server's answer is due about 1500 ms after the request.
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(InternetCloseHandle(request));
    // Marked after the close has returned: notifications made during the close are allowed, and
    // only later ones count as a failure.
    recorder.Mark();
    std::this_thread::sleep_for(milliseconds(2000));  // past the server's answer
    EXPECT_EQ(recorder.CountAfterMark(), 0);
    // The first close ends the handle's validity, so a second one must fail cleanly with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(InternetCloseHandle(request));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(InetClientTest, ClosingDuringAPendingReadWritesNothingMore) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("x?size=2000&stall_at=0&stall_ms=800"));
    // The head comes at once, so the send completes; the body stalls at its first byte for 800 ms,
    // which leaves the read below pending.
    ASSERT_EQ(Send(request).error, 0u);
    // The fill is a sentinel: if any of the 2000 body bytes reached the block after the close, the
    // count of 'Z' at the end would fall below 4096.
    std::vector<char> block(4096, 'Z');
    INTERNET_BUFFERSA buffers{};
    buffers.dwStructSize = sizeof buffers;
    buffers.lpvBuffer = block.data();
    buffers.dwBufferLength = static_cast<DWORD>(block.size());
    ASSERT_FALSE(InternetReadFileExA(request, &buffers, IRF_ASYNC, recorder.Context()));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(InternetCloseHandle(request));
    // The handle's last notification came during the close, so the caller may free its buffer.
    EXPECT_EQ(recorder.Closings(), std::vector<HINTERNET>{request});
    recorder.Mark();
    std::this_thread::sleep_for(milliseconds(1300));  // past the bytes' arrival
    EXPECT_EQ(recorder.CountAfterMark(), 0);
    EXPECT_EQ(recorder.Closings().size(), 1u);
    // A completed read would report its byte count here, so the untouched 4096 shows that the
    // structure, like the block, was left alone.
    EXPECT_EQ(buffers.dwBufferLength, 4096u);
    EXPECT_EQ(std::count(block.begin(), block.end(), 'Z'), 4096);
}

TEST_F(InetClientTest, ClosingTheSessionClosesItsChildren) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("x?stall_before=1000"));
    ASSERT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
    ASSERT_TRUE(InternetCloseHandle(session));
    // The handle is dead now; clearing the member keeps later code from using or closing it again.
    session = nullptr;
    // Children first; the session has no context, so only theirs reach the recorder.
    EXPECT_EQ(recorder.Closings(), (std::vector<HINTERNET>{request, connect}));
    recorder.Mark();
    DWORD type = 0, length = sizeof type;
    // Asking for the handle type needs no network and no particular request state, so it serves as
    // a probe of whether the handle is still valid.
    EXPECT_FALSE(InternetQueryOptionW(request, INTERNET_OPTION_HANDLE_TYPE, &type, &length));
    EXPECT_FALSE(InternetQueryOptionW(connect, INTERNET_OPTION_HANDLE_TYPE, &type, &length));
    // Outlasts the 1000 ms for which the server holds back its answer, so a late completion would
    // be seen.
    std::this_thread::sleep_for(milliseconds(1300));
    EXPECT_EQ(recorder.CountAfterMark(), 0);
}

TEST_F(InetClientTest, NoCallbackAfterTheCallbackWasRemoved) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("x?stall_before=500"));
    ASSERT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
    // The call returns the callback it replaces, which confirms that the recorder was installed
    // until now. The request stays open, so its answer arrives after 500 ms with nobody to notify.
    EXPECT_EQ(InternetSetStatusCallbackW(session, nullptr), &Recorder::Callback);
    recorder.Mark();
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(recorder.CountAfterMark(), 0);
}

// Closing from inside the callback, on the I/O thread, must neither deadlock nor crash.
TEST_F(InetClientTest, ClosingFromInsideTheCallback) {
    // A callback is a plain function pointer and can capture nothing, so the counter travels in
    // the context value given to both handles.
    struct Closer {
        static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
            // Closing the handle raises further notifications with the same context; letting only
            // REQUEST_COMPLETE through keeps them from closing again or raising the count.
            if (status != INTERNET_STATUS_REQUEST_COMPLETE) return;
            auto* done = reinterpret_cast<std::atomic<int>*>(context);
            EXPECT_TRUE(InternetCloseHandle(handle));
            // Counted only after the close has returned, so a close that deadlocks on the I/O
            // thread leaves the count at 0.
            done->fetch_add(1);
        }
    };
    std::atomic<int> done{0};
    ASSERT_EQ(InternetSetStatusCallbackW(session, &Closer::Callback), &Recorder::Callback);
    HINTERNET connect = InternetConnectW(session, L"127.0.0.1", static_cast<INTERNET_PORT>(ZrServerPort()), nullptr,
                                         nullptr, INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(&done));
    // Widened character by character below, which is right only while the path is plain ASCII.
    std::string path = Path("x?size=10");
    LPCWSTR accept[] = {L"*/*", nullptr};
    HINTERNET request = HttpOpenRequestW(connect, L"GET", std::wstring(path.begin(), path.end()).c_str(), nullptr,
                                         nullptr, accept, kRequestFlags, reinterpret_cast<DWORD_PTR>(&done));
    ASSERT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
    // Polls for at most 200 times 20 ms, about 4 s, so a deadlock shows as a failed expectation
    // instead of a hung test.
    for (int i = 0; i < 200 && done.load() == 0; ++i) std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(done.load(), 1);
    DWORD type = 0, length = sizeof type;
    EXPECT_FALSE(InternetQueryOptionW(request, INTERNET_OPTION_HANDLE_TYPE, &type, &length));
}

}  // namespace
}  // namespace inettest
