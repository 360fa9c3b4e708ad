// Body reads: immediate and pending completions, framings, long pauses, and failures mid-body.
#include "inet_client.h"

namespace inettest {
namespace {

using namespace std::chrono;

// Drives the internet client against the local test server, where the query of each path asks for
// a body size, a framing, a pause or a failure. A test connects, opens a request, sends it and
// then reads with ReadOnce or ReadAll, checking the error and sometimes whether the call went
// pending. Calls run one at a time, because the recorder hands out completions in order of arrival
// without matching them to a request. Bodies are compared with the server's pattern by
// ZrBodyMismatch, where a result equal to the length counts as a full match.
struct BodyCase {
    const char* name;
    std::string query;
    std::size_t size;
};

TEST_F(InetClientTest, BodiesArriveWholeInEveryFraming) {
    const BodyCase cases[] = {
        {"content length", "size=300000", 300000},
        {"chunked", "size=300000&framing=chunked&chunk=777", 300000},
        {"close delimited", "size=300000&framing=close", 300000},
        {"empty", "size=0", 0},
        {"slow trickle", "size=3000&trickle_bytes=500&trickle_ms=20", 3000},
    };
    HINTERNET connect = Connect();
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        HINTERNET request = Open(connect, std::string("b?") + c.query);
        ASSERT_EQ(Send(request).error, 0u);
        std::vector<char> body;
        // ReadAll stops only at a read that returns 0 bytes, so 300000 bytes need at least five
        // reads of 65536 with data and one more for the end.
        ASSERT_EQ(ReadAll(request, body, 65536).error, 0u);
        // Checked before the contents, since a short body with the right bytes would pass the
        // comparison below.
        ASSERT_EQ(body.size(), c.size);
        EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
        InternetCloseHandle(request);
    }
}

// As the system's client: a read waits for its whole amount unless the body ends first;
// IRF_NO_WAIT takes what has arrived.
TEST_F(InetClientTest, ReadsWaitForTheirWholeAmountUnlessAskedNotTo) {
    HINTERNET connect = Connect();
    struct Case {
        const char* name;
        DWORD flags;
        bool firstPends;
        DWORD firstCount;
    } cases[] = {
        {"waits for the whole block", IRF_ASYNC, true, 4096},
        {"no wait: the part at once", IRF_ASYNC | IRF_NO_WAIT, false, 100},
    };
    for (const Case& c : cases) {
        // The first letter of the name, w or n, goes into the query and gives each case its own
        // URL.
        SCOPED_TRACE(c.name);
        // The first 100 bytes come with the headers; the rest after a pause.
        HINTERNET request = Open(connect, std::string("p?size=5000&stall_at=100&stall_ms=500&n=") + c.name[0]);
        ASSERT_EQ(Send(request).error, 0u);
        // Long enough for the first 100 bytes to arrive, but well inside the 500 ms stall, so the
        // first read finds just that part.
        std::this_thread::sleep_for(milliseconds(200));
        std::vector<char> body;
        DWORD count = 0;
        Outcome first = ReadOnce(request, body, 4096, count, c.flags);
        EXPECT_EQ(first.error, 0u);
        EXPECT_EQ(first.pending, c.firstPends);
        EXPECT_EQ(count, c.firstCount);
        // Appends to the same body, so the total includes the first read: 4096 + 904 in one case,
        // 100 + 4900 in the other.
        ASSERT_EQ(ReadAll(request, body).error, 0u);
        ASSERT_EQ(body.size(), 5000u);
        EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
        // At the end every further read completes at once with 0.
        DWORD length = 1;
        // length starts at 1, so the 0 expected below has to come from this read.
        EXPECT_EQ(ReadOnce(request, body, 10, length).pending, false);
        EXPECT_EQ(length, 0u);
        InternetCloseHandle(request);
    }
}

TEST_F(InetClientTest, AReaderThatPausesLosesNoByteAndIsNotTimedOut) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("long?size=3000000"));
    DWORD receive = 1000;  // shorter than the pause: paused time must not count
    ASSERT_TRUE(InternetSetOptionW(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive));
    ASSERT_EQ(Send(request).error, 0u);
    std::vector<char> body;
    DWORD count = 0;
    // Takes at most 131072 of the 3000000 bytes, so most of the body is still to be read when the
    // pause begins.
    ASSERT_EQ(ReadOnce(request, body, 131072, count).error, 0u);
    std::this_thread::sleep_for(milliseconds(2500));
    ASSERT_EQ(ReadAll(request, body, 131072).error, 0u);
    ASSERT_EQ(body.size(), 3000000u);
    EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
}

TEST_F(InetClientTest, RangeRequestGetsThePart) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("range?size=1000"));
    // A length of -1 tells the call that the header text ends at its terminator. Both ends of the
    // range count, so 100-149 is 50 bytes.
    ASSERT_TRUE(HttpAddRequestHeadersW(request, L"Range: bytes=100-149", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    ASSERT_EQ(Send(request).error, 0u);
    EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), L"206");
    DWORD length = 0, size = sizeof length;
    // With HTTP_QUERY_FLAG_NUMBER the value is written as a DWORD, and size must hold the room
    // available before the call.
    ASSERT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr));
    EXPECT_EQ(length, 50u);
    std::vector<char> body;
    ASSERT_EQ(ReadAll(request, body).error, 0u);
    ASSERT_EQ(body.size(), 50u);
    // The part starts at offset 100 of the whole body, so the pattern is compared from there and
    // not from 0.
    EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 100), body.size());
}

struct FailureCase {
    const char* name;
    std::string query;
    DWORD error;
};

TEST_F(InetClientTest, TransferErrorsMidBodyFailTheRead) {
    const FailureCase cases[] = {
        {"reset", "size=400000&reset=150000", ERROR_INTERNET_CONNECTION_RESET},
        {"cut short of its length", "size=400000&cut=150000", ERROR_INTERNET_CONNECTION_ABORTED},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        HINTERNET connect = Connect();
        HINTERNET request = Open(connect, std::string("f?") + c.query);
        ASSERT_EQ(Send(request).error, 0u);
        std::vector<char> body;
        Outcome outcome = ReadAll(request, body, 131072);
        EXPECT_EQ(outcome.error, c.error);
        // Only an upper bound: ReadOnce appends nothing from a read that fails, so bytes that came
        // before the break may be missing.
        EXPECT_LE(body.size(), 150000u);
        EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
        InternetCloseHandle(connect);
    }
}

TEST_F(InetClientTest, ReceiveTimeoutEndsASendOrReadThatSeesNoByte) {
    DWORD receive = 500;
    // Set on the session before Connect, so that the handles made below it start with this
    // time-out.
    ASSERT_TRUE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive));
    HINTERNET connect = Connect();

    HINTERNET stalledHead = Open(connect, std::string("s?stall_before=4000"));
    auto start = steady_clock::now();
    EXPECT_EQ(Send(stalledHead).error, ERROR_INTERNET_TIMEOUT);
    auto took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_GE(took, 400);
    // Less than the server's 4000 ms stall, so the failure can't have waited for the late answer.
    EXPECT_LT(took, 3000);

    HINTERNET stalledBody = Open(connect, std::string("s?size=2000&stall_at=1000&stall_ms=4000"));
    ASSERT_EQ(Send(stalledBody).error, 0u);
    std::vector<char> body;
    start = steady_clock::now();
    EXPECT_EQ(ReadAll(stalledBody, body).error, ERROR_INTERNET_TIMEOUT);
    took = duration_cast<milliseconds>(steady_clock::now() - start).count();
    EXPECT_LT(took, 3000);
    // ReadOnce drops the block of a failing read, so 1000 bytes here mean that the part before the
    // stall came from a successful read and the time-out ended a later one.
    EXPECT_EQ(body.size(), 1000u);
}

// The head's bytes count one by one, not line by line: a slow last line is no stall.
TEST_F(InetClientTest, ReceiveTimeoutRestartsWithEveryByteOfTheHead) {
    // Longer than the 400 ms between two bytes but shorter than the 4 s they take together, so a
    // limit that didn't restart would fail the send.
    DWORD receive = 1000;
    ASSERT_TRUE(InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive));
    HINTERNET connect = Connect();
    // The end of the last line and the blank line: 10 bytes 400 ms apart, 4 s in all.
    HINTERNET request = Open(connect, std::string("d?size=10&head_drip_ms=400"));
    ASSERT_EQ(Send(request).error, 0u);
    std::vector<char> body;
    ASSERT_EQ(ReadAll(request, body).error, 0u);
    EXPECT_EQ(body.size(), 10u);
}

// Only chunked frames by chunks: identity is no coding, so the length ends the body at once on
// a kept-alive connection; a coding that nobody undoes is refused with the head.
TEST_F(InetClientTest, TransferCodingsOtherThanChunked) {
    HINTERNET connect = Connect();
    HINTERNET identity = Open(connect, std::string("i?size=100&header=Transfer-Encoding:identity"));
    ASSERT_EQ(Send(identity).error, 0u);
    std::vector<char> body;
    auto start = steady_clock::now();
    ASSERT_EQ(ReadAll(identity, body).error, 0u);
    // ReadAll returns after the read that finds the end, so this time covers detecting the end as
    // well as receiving the 100 bytes.
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), 10000);
    ASSERT_EQ(body.size(), 100u);
    EXPECT_EQ(ZrBodyMismatch(body.data(), body.size(), 0), body.size());
    InternetCloseHandle(identity);

    HINTERNET gzip = Open(connect, std::string("g?size=100&header=Transfer-Encoding:gzip"));
    EXPECT_EQ(Send(gzip).error, ERROR_HTTP_INVALID_SERVER_RESPONSE);
}

TEST_F(InetClientTest, ServerFailuresBeforeTheHeaders) {
    const FailureCase cases[] = {
        {"not http", "bad=1", ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"closed without answer", "noreply=1", ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"oversized head", "bigheader=300000", ERROR_HTTP_INVALID_SERVER_RESPONSE},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        HINTERNET connect = Connect();
        HINTERNET request = Open(connect, std::string("e?") + c.query);
        Outcome outcome = Send(request);
        // The call itself only reports ERROR_IO_PENDING; the server's failure arrives later with
        // the completion.
        EXPECT_TRUE(outcome.pending);
        EXPECT_EQ(outcome.error, c.error);
        wchar_t status[80];
        // The size is given in bytes, not characters, hence sizeof and not 80.
        DWORD length = sizeof status;
        // No valid head was received, so there is no status code to return.
        EXPECT_FALSE(HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE, status, &length, nullptr));
        InternetCloseHandle(connect);
    }
}

}  // namespace
}  // namespace inettest
