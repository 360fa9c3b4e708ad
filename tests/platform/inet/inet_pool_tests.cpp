// Connection reuse against the scripted server: an idle connection with anything to read is never
// reused, an answer whose Content-Length is unknowable is refused and its connection closed, a
// send goes out at most twice, and idle connections are closed (server's close, bounds, age).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "inet_client.h"
#include "posix/inet/inet_pool.h"
#include "zr_sockets.h"

namespace inettest {
namespace {

using namespace std::chrono;

int SocketsToServer() { return ZrSocketsToPort(ZrServerPort()); }

class InetPoolTest : public InetClientTest {
protected:
    // Sends the requests at once, so that each gets a connection of its own, and waits for all.
    void SendTogether(const std::vector<HINTERNET>& requests) {
        for (HINTERNET request : requests) {
            ASSERT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
            ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
        }
        for (std::size_t i = 0; i < requests.size(); ++i) {
            Notification n{};
            ASSERT_TRUE(recorder.WaitComplete(n)) << i;
            ASSERT_EQ(n.error, 0u) << i;
        }
    }

    // `count` downloads at once, read to their end and closed: their connections go idle.
    void Burst(HINTERNET connect, const std::string& query, int count) {
        std::vector<HINTERNET> requests;
        for (int i = 0; i < count; ++i) requests.push_back(Open(connect, query + "&n=" + std::to_string(i)));
        SendTogether(requests);
        for (HINTERNET request : requests) {
            std::vector<char> body;
            ASSERT_EQ(ReadAll(request, body).error, 0u);
            InternetCloseHandle(request);
        }
    }

    // Sends the request: with `length` < 0 the answer must be refused (12152); otherwise it must
    // report that Content-Length and bring that many body bytes, which land in `body`.
    void SendExpectingLength(HINTERNET request, long long length, std::vector<char>& body) {
        Outcome outcome = Send(request);
        if (length < 0) {
            EXPECT_EQ(outcome.error, ERROR_HTTP_INVALID_SERVER_RESPONSE);
            return;
        }
        ASSERT_EQ(outcome.error, 0u);
        DWORD reported = 0, size = sizeof reported;
        ASSERT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &reported, &size,
                                   nullptr));
        EXPECT_EQ(reported, static_cast<DWORD>(length));
        ASSERT_EQ(ReadAll(request, body).error, 0u);
        EXPECT_EQ(body.size(), static_cast<std::size_t>(length));
    }

    // One request on a connection the server closes, so that none to it is left from before;
    // `baseline` is this process's socket count then.
    void StartWithNoConnection(HINTERNET connect, int& baseline) {
        HINTERNET warm = Open(connect, std::string("warm?size=1&conn=close"));
        ASSERT_EQ(Send(warm).error, 0u);
        InternetCloseHandle(warm);
        ASSERT_TRUE(ZrWithin(seconds(3), [] { return SocketsToServer() == 0; }));
        baseline = ZrSocketDescriptors();
    }

    // Every connection to the server is closed within `bound`, and its socket with it.
    void ExpectAllClosed(milliseconds bound, int baseline) {
        EXPECT_TRUE(ZrWithin(bound, [] { return SocketsToServer() == 0; })) << SocketsToServer();
        EXPECT_TRUE(ZrWithin(seconds(3), [&] { return ZrSocketDescriptors() <= baseline; }))
            << ZrSocketDescriptors() << " sockets, " << baseline << " before";
    }

    std::vector<LoggedRequest> LogOf(const std::string& name) {
        std::vector<LoggedRequest> out;
        for (const LoggedRequest& r : ZrServerLog(token))
            if (r.line.find("/" + token + "/" + name + "?") != std::string::npos) out.push_back(r);
        return out;
    }
};

TEST_F(InetPoolTest, BytesOnAnIdleConnectionAreNeverTakenAsTheNextAnswer) {
    struct Case {
        const char* name;
        std::string first;  // the answer after which the server writes on the idle connection
        bool readFirst;
    } cases[] = {
        {"unsolicited answer", "size=5&late=answer&late_ms=200", true},
        {"late body overrun", "size=5&late=bytes&late_ms=200", true},
        {"after a 404 left unread", "status=404&body=missing&late=answer&late_ms=200", false},
    };
    HINTERNET connect = Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tag = std::string("&case=") + c.name[0] + c.name[1];
        HINTERNET first = Open(connect, "a?" + c.first + tag);
        ASSERT_EQ(Send(first).error, 0u);
        std::vector<char> body;
        if (c.readFirst) {
            ASSERT_EQ(ReadAll(first, body).error, 0u);
        }
        InternetCloseHandle(first);
        // The stray bytes come 200 ms later; the client closes that connection by itself.
        EXPECT_TRUE(ZrWithin(seconds(5), [] { return SocketsToServer() == 0; }));

        HINTERNET second = Open(connect, "b?size=100" + tag);
        ASSERT_EQ(Send(second).error, 0u);
        EXPECT_EQ(QueryText(second, HTTP_QUERY_STATUS_CODE), L"200");
        body.clear();
        ASSERT_EQ(ReadAll(second, body).error, 0u);
        ASSERT_EQ(body.size(), 100u);
        EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
        InternetCloseHandle(second);
        std::vector<LoggedRequest> a = LogOf("a"), b = LogOf("b");
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(b.empty());
        EXPECT_NE(b.back().connection, a.back().connection);
    }
}

// curl ends a head at any line that begins with CR, and a closing connection may end it before
// its blank line; either way its Content-Length values must agree, and a "blank line" with other
// bytes on it frames no body.
TEST_F(InetPoolTest, HeadEndsOnlyAtABlankLineWithOneLength) {
    struct Case {
        const char* name;
        std::string query;
        long long length;  // the length reported, or -1: the send fails with 12152
    } cases[] = {
        {"blank line", "size=10", 10},
        {"CR and more", "size=10&head_end=%0DX%0D%0A", -1},
        {"ended by the close, one length", "size=0&lengths=0&head_end=&conn=close", 0},
        {"ended by the close, 5 then 0", "size=0&lengths=5%7C0&head_end=&conn=close", -1},
    };
    HINTERNET connect = Connect();
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HINTERNET request = Open(connect, "h" + std::to_string(row++) + "?" + c.query);
        std::vector<char> body;
        ASSERT_NO_FATAL_FAILURE(SendExpectingLength(request, c.length, body));
        InternetCloseHandle(request);
    }
}

TEST_F(InetPoolTest, ContentLengthMustBeOneValidNumber) {
    struct Case {
        const char* name;
        std::string lengths;  // the Content-Length values, percent-encoded, '|' (%7C) between headers
        int size;             // body bytes the server sends
        long long length;     // the length reported, or -1: the send fails with 12152
    } cases[] = {
        {"2^64", "18446744073709551616", 5, -1},
        {"2^63", "9223372036854775808", 5, -1},
        {"5, then 10", "5%7C10", 10, -1},
        {"10, then 5", "10%7C5", 10, -1},
        {"disagreeing list", "5,%2010", 10, -1},
        {"trailing text", "5x", 5, -1},
        {"sign", "%2B5", 5, -1},
        {"negative", "-1", 5, -1},
        {"empty", "", 5, -1},
        {"leading zeros", "0000000000000000000005", 5, 5},
        {"identical repeats", "5%7C5", 5, 5},
        {"identical list", "5,%205", 5, 5},
    };
    HINTERNET connect = Connect();
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = "l" + std::to_string(row++);
        HINTERNET request = Open(connect, name + "?lengths=" + c.lengths + "&size=" + std::to_string(c.size));
        std::vector<char> body;
        ASSERT_NO_FATAL_FAILURE(SendExpectingLength(request, c.length, body));
        if (c.length >= 0) {
            EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
        }
        InternetCloseHandle(request);
        // A refused answer's connection is closed; a sound one serves the next request.
        HINTERNET next = Open(connect, "n" + name + "?size=10");
        ASSERT_EQ(Send(next).error, 0u);
        InternetCloseHandle(next);
        std::vector<LoggedRequest> log = ZrServerLog(token);
        ASSERT_GE(log.size(), 2u);
        if (c.length < 0) EXPECT_NE(log.back().connection, log[log.size() - 2].connection);
        else EXPECT_EQ(log.back().connection, log[log.size() - 2].connection);
    }
}

TEST_F(InetPoolTest, ASendIsResentAtMostOnceAndOnANewConnection) {
    HINTERNET connect = Connect();
    Burst(connect, "park?size=10&stall_before=300", 8);
    std::set<int> parked;
    for (const LoggedRequest& r : LogOf("park")) parked.insert(r.connection);
    ASSERT_GE(parked.size(), 2u);

    HINTERNET request = Open(connect, std::string("gone?noreply=1"));
    EXPECT_EQ(Send(request).error, ERROR_HTTP_INVALID_SERVER_RESPONSE);
    std::vector<LoggedRequest> sends = LogOf("gone");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(parked.count(sends[0].connection), 1u);  // first on a kept-alive connection
    EXPECT_GT(sends[1].connection, *parked.rbegin());  // the resend on a new one
}

// Holds the I/O thread inside the callback of one request's REQUEST_COMPLETE until released.
class IoThreadHold {
public:
    static std::atomic<IoThreadHold*> current;

    static void CALLBACK Callback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
        Recorder::Callback(handle, context, status, info, length);
        IoThreadHold* hold = current.load();
        if (status == INTERNET_STATUS_REQUEST_COMPLETE && hold != nullptr) hold->HoldIfFor(handle);
    }

    explicit IoThreadHold(HINTERNET target) : m_target(target) { current = this; }
    ~IoThreadHold() {
        Release();
        current = nullptr;
    }

    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_held; });
    }

    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    void HoldIfFor(HINTERNET handle) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (handle != m_target || m_held) return;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_released; });
    }

    HINTERNET m_target;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false, m_released = false;
};

std::atomic<IoThreadHold*> IoThreadHold::current{nullptr};

// libcurl puts a finished transfer's connection back into its cache inside the I/O thread's turn,
// and a request started in the same turn takes it at once, before the layer has seen the first
// transfer end. The connection is the second request's from then on: never idle, never closed
// under it.
TEST_F(InetPoolTest, AConnectionHandedOnInTheTurnItWasFreedBelongsToItsNewRequest) {
    // No idle connection to the server but the one this test makes.
    zrinet::SetIdleLimitMs(1);
    ASSERT_TRUE(ZrWithin(seconds(3), [] { return SocketsToServer() == 0; }));
    zrinet::SetIdleLimitMs(0);

    HINTERNET connect = Connect();
    HINTERNET first = Open(connect, std::string("a?size=10&stall_at=0&stall_ms=300"));
    HINTERNET second = Open(connect, std::string("b?size=300000"));
    IoThreadHold hold(first);
    ASSERT_NE(InternetSetStatusCallbackW(session, &IoThreadHold::Callback), INTERNET_INVALID_STATUS_CALLBACK);
    // The first head is in; its body comes 300 ms later, while the I/O thread is held, and the
    // second request is started meanwhile: the next turn ends the first transfer and starts the
    // second on its connection.
    ASSERT_EQ(Send(first).error, 0u);
    ASSERT_TRUE(hold.WaitHeld());
    ASSERT_FALSE(HttpSendRequestW(second, nullptr, 0, nullptr, 0));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_TRUE(ZrWithin(seconds(5), [] { return ZrUnreadBytesFromPort(ZrServerPort()) > 0; }));
    hold.Release();

    Notification n{};
    ASSERT_TRUE(recorder.WaitComplete(n));
    EXPECT_EQ(n.handle, second);
    EXPECT_EQ(n.error, 0u);
    std::vector<char> body;
    ASSERT_EQ(ReadAll(first, body).error, 0u);
    EXPECT_EQ(body.size(), 10u);
    InternetCloseHandle(first);
    // The second answer streams over the connection the layer saw idle a moment: all of it arrives.
    body.clear();
    ASSERT_EQ(ReadAll(second, body).error, 0u);
    EXPECT_EQ(body.size(), 300000u);
    EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
    InternetCloseHandle(second);
    std::vector<LoggedRequest> a = LogOf("a"), b = LogOf("b");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);  // sent once
    EXPECT_EQ(b[0].connection, a[0].connection);
}

TEST_F(InetPoolTest, ConnectionsTheServerClosesAreClosedAtOnce) {
    HINTERNET connect = Connect();
    int baseline = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithNoConnection(connect, baseline));

    // Within the idle bound, and beyond it.
    for (int count : {static_cast<int>(zrinet::kMaxIdlePerServer), 20}) {
        SCOPED_TRACE(count);
        auto burstFrom = steady_clock::now();
        Burst(connect, "burst?size=100&stall_before=200&idle_ms=300&of=" + std::to_string(count), count);
        // The server closes none within 500 ms (200 ms to answer, 300 ms idle): counted by then,
        // some are kept for the next request. (A loaded machine may take longer for the burst.)
        int kept = SocketsToServer();
        if (steady_clock::now() - burstFrom < milliseconds(500)) {
            EXPECT_GT(kept, 0);
        }
        // The server closes each after 300 ms idle; no later request is needed to close ours.
        ExpectAllClosed(seconds(3), baseline);
    }
}

TEST_F(InetPoolTest, IdleConnectionsAreBoundedAndCloseWhenTooOld) {
    zrinet::SetIdleLimitMs(3000);
    HINTERNET connect = Connect();
    int baseline = 0;
    ASSERT_NO_FATAL_FAILURE(StartWithNoConnection(connect, baseline));

    auto burstFrom = steady_clock::now();  // no connection went idle before
    Burst(connect, "burst?size=100&stall_before=200", 20);  // the server keeps them for 60 s
    std::this_thread::sleep_for(milliseconds(300));
    int kept = SocketsToServer();
    if (steady_clock::now() - burstFrom < milliseconds(3000)) {  // none is of age yet
        EXPECT_GT(kept, 0);
    }
    EXPECT_LE(kept, static_cast<int>(zrinet::kMaxIdlePerServer));
    // Within the limit they stay, for the next request; past it they go.
    std::this_thread::sleep_for(milliseconds(1000));
    if (steady_clock::now() - burstFrom < milliseconds(2800)) {
        EXPECT_EQ(SocketsToServer(), kept);
    }
    ExpectAllClosed(seconds(5), baseline);
    zrinet::SetIdleLimitMs(0);
}

}  // namespace
}  // namespace inettest
