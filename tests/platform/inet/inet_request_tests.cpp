// Requests against the scripted server: what goes on the wire, handle creation, completion of
// sends, header queries, refused input, keep-alive.
#include "inet_client.h"

namespace inettest {
namespace {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The connect timeout set below is local to the client, so the full comparison at the end also
// shows that it adds nothing to the request.
TEST_F(InetClientTest, WireFormOfTheLibrarysRequest) {
    HINTERNET connect = Connect();
    ASSERT_NE(connect, nullptr);
    // The token in the path ties the request to this test: ZrServerLog(token) later returns the
    // entries to compare. Widening it character by character is enough while it is plain ASCII.
    std::wstring object = L"/t/" + std::wstring(token.begin(), token.end()) + L"/a b/\u00FC/x?q=1#frag";
    HINTERNET request = Open(connect, object);  // a space and a non-ASCII letter, a fragment
    ASSERT_NE(request, nullptr);
    DWORD timeout = 15000;
    EXPECT_TRUE(InternetSetOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout));
    std::wstring range = L"Range: bytes=100-149";
    std::wstring ims = L"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT";
    ASSERT_TRUE(HttpAddRequestHeadersW(request, range.c_str(), static_cast<DWORD>(range.size()), HTTP_ADDREQ_FLAG_ADD));
    ASSERT_TRUE(HttpAddRequestHeadersW(request, ims.c_str(), static_cast<DWORD>(ims.size()), HTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(Send(request).error, 0u);
    InternetCloseHandle(request);

    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 1u);
    // The space becomes %20 and U+00FC becomes its two UTF-8 bytes, C3 BC, each percent-encoded.
    // The query stays as given, while #frag is dropped because a fragment is never sent to a
    // server.
    EXPECT_EQ(log[0].line, "GET /t/" + token + "/a%20b/%C3%BC/x?q=1 HTTP/1.1");
    // Host stands first, as HTTP/1.1 recommends; the others keep the system client's order.
    HeaderList expected = {{"Host", "127.0.0.1:" + std::to_string(ZrServerPort())},
                           {"Accept", "*/*"},
                           {"Range", "bytes=100-149"},
                           {"If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT"},
                           {"User-Agent", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"},
                           {"Pragma", "no-cache"},
                           {"Connection", "Keep-Alive"}};
    // Comparing the whole list checks order and values at once, and an extra or missing header
    // fails it too.
    EXPECT_EQ(log[0].headers, expected);
}

TEST_F(InetClientTest, HandlesAreAnnouncedDuringTheCallOnTheCallingThread) {
    HINTERNET connect = Connect();
    ASSERT_NE(connect, nullptr);
    HINTERNET request = Open(connect, std::string("a"));
    ASSERT_NE(request, nullptr);
    // No wait comes before this read: the notifications must already be recorded when Connect and
    // Open return. Exactly two are expected, one for each of those handles and none for the
    // session.
    std::vector<Notification> events = recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(events[i].status, INTERNET_STATUS_HANDLE_CREATED);
        EXPECT_EQ(events[i].thread, std::this_thread::get_id());
        EXPECT_EQ(events[i].error, 0u);
    }
    EXPECT_EQ(reinterpret_cast<HINTERNET>(events[0].result), connect);
    EXPECT_EQ(reinterpret_cast<HINTERNET>(events[1].result), request);

    struct { HINTERNET handle; DWORD type; } types[] = {
        {session, INTERNET_HANDLE_TYPE_INTERNET},
        {connect, INTERNET_HANDLE_TYPE_CONNECT_HTTP},
        {request, INTERNET_HANDLE_TYPE_HTTP_REQUEST}};
    for (auto& t : types) {
        // The length is both input and output, so it is set afresh for each handle.
        DWORD type = 0, length = sizeof type;
        ASSERT_TRUE(InternetQueryOptionW(t.handle, INTERNET_OPTION_HANDLE_TYPE, &type, &length));
        EXPECT_EQ(type, t.type);
    }
    // This test sets no timeout of its own, so 60000 is what a request holds once Open has
    // returned.
    DWORD connectTimeout = 0, length = sizeof connectTimeout;
    ASSERT_TRUE(InternetQueryOptionW(request, INTERNET_OPTION_CONNECT_TIMEOUT, &connectTimeout, &length));
    EXPECT_EQ(connectTimeout, 60000u);
}

TEST_F(InetClientTest, SendPendsAndCompletesOnAnotherThreadWithTheHeaders) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("r?status=302&location=http://h/next%3Fa=1&size=0"));
    ASSERT_NE(request, nullptr);
    EXPECT_FALSE(HttpSendRequestW(request, nullptr, 0, nullptr, 0));
    // The error is read straight after the send, before another call can overwrite it.
    // ERROR_IO_PENDING means the result will come through the callback, which WaitComplete waits
    // for.
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    Notification n{};
    ASSERT_TRUE(recorder.WaitComplete(n));
    EXPECT_EQ(n.error, 0u);
    EXPECT_NE(n.thread, std::this_thread::get_id());
    EXPECT_EQ(n.handle, request);

    EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), L"302");
    EXPECT_EQ(QueryText(request, HTTP_QUERY_LOCATION), L"http://h/next?a=1");
    // Starting from 7 shows that the query really wrote the 0 expected for size=0; a variable that
    // began at 0 would hide a query that stored nothing.
    DWORD number = 7, length = sizeof number;
    ASSERT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length, nullptr));
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(length, 4u);

    // Lengths are bytes: a too-small buffer reports what is needed, terminator included.
    wchar_t small[3];
    // The location has 17 characters, so three do not hold it and the reported need is 18 *
    // sizeof(wchar_t) bytes.
    length = sizeof small;
    EXPECT_FALSE(HttpQueryInfoW(request, HTTP_QUERY_LOCATION, small, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, (std::wstring(L"http://h/next?a=1").size() + 1) * sizeof(wchar_t));
    wchar_t status[80];
    // On success the length leaves the terminator out: "302" gives 3 * sizeof(wchar_t), not 4.
    length = sizeof status;
    ASSERT_TRUE(HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE, status, &length, nullptr));
    EXPECT_EQ(length, 3 * sizeof(wchar_t));
    // The query before shrank the length to three characters, so it is restored to the full
    // buffer; the failure then has to come from the absent header and not from lack of room.
    length = sizeof status;
    EXPECT_FALSE(HttpQueryInfoW(request, HTTP_QUERY_CONTENT_TYPE, status, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

TEST_F(InetClientTest, InterimAnswersAreSkipped) {
    HINTERNET connect = Connect();
    HINTERNET request = Open(connect, std::string("c?continue=1&status=200&size=10"));
    ASSERT_EQ(Send(request).error, 0u);
    // The status and the ten body bytes must both belong to the final answer, not to an interim
    // one ahead of it.
    EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), L"200");
    std::vector<char> body;
    EXPECT_EQ(ReadAll(request, body).error, 0u);
    EXPECT_EQ(body.size(), 10u);
}

TEST_F(InetClientTest, ControlCharactersAreRefusedAndNothingIsSent) {
    HINTERNET connect = Connect();
    ASSERT_NE(connect, nullptr);
    std::wstring base = L"/t/" + std::wstring(token.begin(), token.end()) + L"/x";
    // Sent as it stands, the CR LF would end the request line and turn the rest of the path into a
    // header of its own.
    EXPECT_EQ(Open(connect, base + L"\r\nX-Injected: 1"), nullptr);
    EXPECT_EQ(Open(connect, base + L"\x01"), nullptr);

    HINTERNET request = Open(connect, base);
    ASSERT_NE(request, nullptr);
    // In turn: a lone CR, a lone LF, DEL, another control character, a space within the name, and
    // a line without a colon.
    const wchar_t* refused[] = {L"X-A: 1\rX-B: 2", L"X-A: 1\nX-B: 2", L"X-A: \x7F", L"X-A: a\x01", L"Bad Name: x",
                                L"no colon"};
    for (const wchar_t* line : refused) {
        // The trace gives only the length, which keeps control characters out of the output. The
        // first two lines are both 13 long, so a failure there does not tell them apart.
        SCOPED_TRACE(testing::Message() << "header " << std::wstring(line).size());
        EXPECT_FALSE(HttpAddRequestHeadersW(request, line, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    }
    // Headers handed over with the send face the same check. The refusal must come from the call
    // itself, so the error may not be ERROR_IO_PENDING. The request stays usable: the same handle
    // is sent successfully below, and the log then holds that one entry.
    EXPECT_FALSE(HttpSendRequestW(request, L"X-A: 1\nHost: evil", static_cast<DWORD>(-1), nullptr, 0));
    EXPECT_NE(GetLastError(), ERROR_IO_PENDING);
    // Two proper lines separated by CR LF are two headers.
    EXPECT_TRUE(HttpAddRequestHeadersW(request, L"X-A: 1\r\nX-B: 2\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
    ASSERT_EQ(Send(request).error, 0u);
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Header("X-A"), "1");
    EXPECT_EQ(log[0].Header("X-B"), "2");
    EXPECT_FALSE(log[0].HasHeader("X-Injected"));

    // The host name is checked when the connect handle is made, so a line break or a slash in it
    // yields no handle at all.
    EXPECT_EQ(InternetConnectW(session, L"evil\r\nhost", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(InternetConnectW(session, L"a/b", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
}

TEST_F(InetClientTest, ResendsOnOneConnectionGoOutOnOneTcpConnection) {
    HINTERNET connect = Connect();
    for (int i = 0; i < 3; ++i) {
        // The three requests share one path, and the server answers them from the list in turn:
        // 404, 404, then 200.
        HINTERNET request = Open(connect, std::string("k?seq=404,404,200&body=not%20here"));
        ASSERT_EQ(Send(request).error, 0u) << i;
        EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), i < 2 ? L"404" : L"200");
        InternetCloseHandle(request);  // the small body is left unread
    }
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].connection, log[0].connection);
    EXPECT_EQ(log[2].connection, log[0].connection);
}

TEST_F(InetClientTest, UnreadRestOfALargerBodyIsDrainedForTheNextRequest) {
    HINTERNET connect = Connect();
    for (int i = 0; i < 2; ++i) {
        // The body comes as four pieces of 10000 bytes, 100 ms apart, so much of it is still on
        // its way when the handle is closed after the headers. The second request can share the
        // connection only if that rest is read off first.
        HINTERNET request = Open(connect, std::string("d?size=40000&trickle_bytes=10000&trickle_ms=100"));
        ASSERT_EQ(Send(request).error, 0u) << i;
        InternetCloseHandle(request);
    }
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].connection, log[0].connection);
}

TEST_F(InetClientTest, ResendAfterTheServerClosedAnIdleConnectionUsesANewOne) {
    HINTERNET connect = Connect();
    for (int i = 0; i < 3; ++i) {
        HINTERNET request = Open(connect, std::string("i?idle_ms=100&size=10"));
        ASSERT_EQ(Send(request).error, 0u) << i;
        std::vector<char> body;
        ASSERT_EQ(ReadAll(request, body).error, 0u);
        EXPECT_EQ(body.size(), 10u);
        InternetCloseHandle(request);
        // 400 ms is well past the server's 100 ms idle limit, so the next request finds the kept
        // connection closed. It must still succeed, on a new one.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    std::vector<LoggedRequest> log = ZrServerLog(token);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[1].connection, log[0].connection);
    EXPECT_NE(log[2].connection, log[1].connection);
}

TEST_F(InetClientTest, ResendRacingTheServersIdleCloseNeverFails) {
    // The idle limit falls right where the next request goes out: whichever side wins, the
    // request must succeed (on the old connection or a new one).
    HINTERNET connect = Connect();
    for (int i = 0; i < 12; ++i) {
        // The idle limit and the pause at the end of the pass are both i % 4 milliseconds: pass 6,
        // for example, uses 2 ms for each. Twelve passes try each of 0 to 3 ms three times. Which
        // connection served a request is left unchecked, since either outcome is valid.
        HINTERNET request = Open(connect, std::string("race?idle_ms=") + std::to_string(i % 4));
        ASSERT_EQ(Send(request).error, 0u) << i;
        std::vector<char> body;
        ASSERT_EQ(ReadAll(request, body).error, 0u) << i;
        InternetCloseHandle(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
    }
}

}  // namespace
}  // namespace inettest
