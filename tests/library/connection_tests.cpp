// End to end on the POSIX build's internet client: what a kept-alive connection held after a
// download never reaches the next one, nor a 404's resend; an answer whose length cannot be
// known is a failure.
#include <gtest/gtest.h>

#include "library_test_util.h"
#include "zr_sockets.h"
#include "zr_test_server.h"

namespace {

struct Download {
    std::string trace;
    std::string data;  // what reached OnData
};

Download Fetch(const std::string& path) {
    RecordingSink sink;
    std::wstring url = ZrServerUrl(path);
    Download out;
    EXPECT_TRUE(Host()->StartWithNotify(url.c_str(), &sink, nullptr, 0, 0, nullptr));
    EXPECT_TRUE(sink.WaitComplete(kDownloadTimeout)) << sink.Trace();
    Host()->RemoveByNotify(&sink);
    out.trace = sink.Trace();
    out.data = sink.Data();
    return out;
}

TEST(ConnectionReuse, StrayBytesAfterADownloadNeverReachTheNextOne) {
    for (const char* stray : {"answer", "bytes"}) {
        SCOPED_TRACE(stray);
        std::string base = "/t/" + ZrUniqueToken() + "/";
        Download first = Fetch(base + "a?size=5&late_ms=200&late=" + stray);
        EXPECT_EQ(first.trace, "B L5 P0/5 D5 P5/5 C0");
        EXPECT_EQ(first.data, PatternBytes(0, 5));
        // The stray bytes come 200 ms later; the client closes that connection by itself.
        EXPECT_TRUE(ZrWithin(std::chrono::seconds(5), [] { return ZrSocketsToPort(ZrServerPort()) == 0; }));
        Download second = Fetch(base + "b?size=100");
        EXPECT_EQ(second.trace, "B L100 P0/100 D100 P100/100 C0");
        EXPECT_EQ(std::hash<std::string>()(second.data), std::hash<std::string>()(PatternBytes(0, 100)));
        EXPECT_EQ(second.data, PatternBytes(0, 100));
    }
}

// The 404's body runs on past its Content-Length in the same write, so the stray bytes sit on the
// connection before each resend goes out: every resend must get the server's own 404. A clean
// 404 is resent on its own connection.
TEST(ConnectionReuse, StrayBytesAfterA404NeverAnswerTheResend) {
    struct Case {
        const char* name;
        const char* after;  // percent-encoded, after the 7 bytes of the body
        bool reused;
    } cases[] = {
        {"clean 404", "", true},
        {"stray answer", "HTTP%2F1.1%20200%20OK%0D%0AContent-Length%3A%205%0D%0A%0D%0AEVIL%21", false},
        {"stray bytes", "EVIL%21", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string token = ZrUniqueToken();
        Download d = Fetch("/t/" + token + "/a?status=404&lengths=7&body=missing" + c.after);
        EXPECT_EQ(d.trace, "B C404");
        EXPECT_EQ(d.data, "");
        std::vector<LoggedRequest> log = ZrServerLog(token);
        ASSERT_EQ(log.size(), 4u) << "the request and three resends";
        for (std::size_t i = 1; i < log.size(); ++i)
            EXPECT_EQ(log[i].connection == log[i - 1].connection, c.reused) << "resend " << i;
    }
    EXPECT_TRUE(ZrWithin(std::chrono::seconds(5), [] { return ZrSocketsToPort(ZrServerPort()) == 0; }));
}

TEST(ConnectionReuse, ContentLengthDecidesOrFailsTheDownload) {
    struct Case {
        const char* name;
        std::string query;
        std::string trace;
        std::size_t bytes;  // pattern bytes that reach OnData
    } cases[] = {
        {"2^64", "lengths=18446744073709551616&size=5&framing=close", "B C3", 0},
        {"5, then 10", "lengths=5%7C10&size=10", "B C3", 0},
        {"10, then 5", "lengths=10%7C5&size=10", "B C3", 0},
        {"leading zeros", "lengths=0000000000000000000005&size=5", "B L5 P0/5 D5 P5/5 C0", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string token = ZrUniqueToken();
        Download d = Fetch("/t/" + token + "/a?" + c.query);
        EXPECT_EQ(d.trace, c.trace);
        EXPECT_EQ(d.data, PatternBytes(0, c.bytes));
        EXPECT_EQ(ZrServerLog(token).size(), 1u);
    }
}

}  // namespace
